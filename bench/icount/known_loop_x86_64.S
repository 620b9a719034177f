/* A loop of known length for checking the instruction counter: LOOPS
 * iterations of two instructions, plus 4 (set-up and exit), no libc. */
    .text
    .globl _start
_start:
    mov $LOOPS, %ecx
1:  dec %ecx
    jnz 1b
    mov $60, %eax       /* exit(0) */
    xor %edi, %edi
    syscall
    .section .note.GNU-stack, "", @progbits
