# The payload section for test programs that link the launcher library
# without a packed payload: fixed settings and a blob whose entry stream is
# the end marker alone (a zstd frame of two zero bytes, with checksum), laid
# out as vastel-pack lays out a launcher's.
    .section .vpay,"dr"
    .balign 16
section_start:
    .ascii "VONEFILE"
    .long 2, 0
    .quad blob - section_start, blob_end - blob
    .long company - section_start, (company_end - company) / 2
    .long product - section_start, (product_end - product) / 2
    .long version - section_start, (version_end - version) / 2
    .long file_version - section_start, (file_version_end - file_version) / 2
    .long product_version - section_start, (product_version_end - product_version) / 2
    .quad 0, 0
company:
    .short 'T', 'e', 's', 't', ' ', 'C', 'o', 'm', 'p', 'a', 'n', 'y'
company_end:
    .short 0
product:
    .short 'T', 'e', 's', 't', 'P', 'r', 'o', 'd', 'u', 'c', 't'
product_end:
    .short 0
version:
    .short '1', '.', '2', '.', '3', '.', '4'
version_end:
    .short 0
file_version:
    .short '5', '.', '6', '.', '7', '.', '8'
file_version_end:
    .short 0
product_version:
    .short '9', '.', '1', '0', '.', '1', '1', '.', '1', '2'
product_version_end:
    .short 0
    .balign 16
blob:
    .ascii "ZUB"
    .byte 0x28, 0xb5, 0x2f, 0xfd, 0x24, 0x02, 0x11, 0x00, 0x00, 0x00, 0x00, 0x01, 0xa1, 0x2d, 0xfa
    .byte 0, 0, 0
    .quad 21
blob_end:
