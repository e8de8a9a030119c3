# The placeholder sections of a launcher template. vastel-pack replaces both
# whole: the payload section (a blob whose entry stream is the end marker
# alone and empty settings, in the layout of format/payload_section.h) and
# the resource section (an empty resource directory).
    .section .vpay,"dr"
    .balign 16
section_start:
    .ascii "VONEFILE"
    .long 2, 0
    .quad blob - section_start, blob_end - blob
    .rept 5
    .long no_text - section_start, 0
    .endr
    .quad 0, 0
no_text:
    .short 0
    .balign 16
blob:
    .ascii "ZUB"
    .byte 0x28, 0xb5, 0x2f, 0xfd, 0x24, 0x02, 0x11, 0x00, 0x00, 0x00, 0x00, 0x01, 0xa1, 0x2d, 0xfa
    .byte 0, 0, 0
    .quad 21
blob_end:

    .section .rsrc,"dr"
    .long 0, 0, 0, 0
