// What the system does with a library file started from the shell, where the
// system is Linux: the kernel runs the file as a position-independent program
// and jumps here, with no loader before it and no relocation applied. So the
// entry touches no data and calls nothing: it leaves the process at once with
// status 20 (RETURN_FAIL), as the library's own _start answers.
// On AmigaOS 4 the shell calls _start itself and this file is not built.

#if defined(__x86_64__)
__asm__(".text\n"
        ".globl qx_program_entry\n"
        ".hidden qx_program_entry\n"
        ".type qx_program_entry, @function\n"
        "qx_program_entry:\n"
        "    mov $231, %eax\n" // exit_group
        "    mov $20, %edi\n"
        "    syscall\n"
        "    hlt\n"
        ".size qx_program_entry, . - qx_program_entry\n");
#elif defined(__powerpc__) && !defined(__powerpc64__)
__asm__(".text\n"
        ".globl qx_program_entry\n"
        ".hidden qx_program_entry\n"
        ".type qx_program_entry, @function\n"
        "qx_program_entry:\n"
        "    li 0, 234\n" // exit_group
        "    li 3, 20\n"
        "    sc\n"
        "    trap\n"
        ".size qx_program_entry, . - qx_program_entry\n");
#else
#error "no program entry for this machine: add its exit system call here"
#endif
