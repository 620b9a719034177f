/* A loop of known length for checking the instruction counter: LOOPS
 * iterations of two instructions, plus 5 (set-up and exit), no libc. */
    .text
    .globl _start
_start:
    movz w0, #(LOOPS & 0xffff)
    movk w0, #(LOOPS >> 16), lsl #16
1:  subs w0, w0, #1
    b.ne 1b
    mov x0, #0          /* exit(0) */
    mov x8, #93
    svc #0
    .section .note.GNU-stack, "", %progbits
