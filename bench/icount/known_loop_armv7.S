/* A loop of known length for checking the instruction counter: LOOPS
 * iterations of two instructions, plus 5 (set-up and exit), no libc. */
    .syntax unified
    .arm
    .text
    .globl _start
_start:
    movw r0, #:lower16:LOOPS
    movt r0, #:upper16:LOOPS
1:  subs r0, r0, #1
    bne 1b
    mov r0, #0          /* exit(0) */
    mov r7, #1
    svc #0
    .section .note.GNU-stack, "", %progbits
