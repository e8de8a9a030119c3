# Build-time constants for test programs that link the launcher library
# without a packed payload: fixed settings and a blob whose entry stream is the
# end marker alone (a zstd frame of two zero bytes, with checksum).
    .section .rdata,"dr"
    .balign 8
    .globl payload_blob
payload_blob:
    .ascii "ZUB"
    .byte 0x28, 0xb5, 0x2f, 0xfd, 0x24, 0x02, 0x11, 0x00, 0x00, 0x00, 0x00, 0x01, 0xa1, 0x2d, 0xfa
    .byte 0, 0, 0
    .quad 21
payload_blob_end:
    .balign 8
    .globl payload_blob_length
payload_blob_length:
    .quad payload_blob_end - payload_blob

    .balign 2
    .globl build_company_name
build_company_name:
    .short 'T', 'e', 's', 't', ' ', 'C', 'o', 'm', 'p', 'a', 'n', 'y', 0
    .globl build_product_name
build_product_name:
    .short 'T', 'e', 's', 't', 'P', 'r', 'o', 'd', 'u', 'c', 't', 0
    .globl build_version
build_version:
    .short '1', '.', '2', '.', '3', '.', '4', 0
    .globl build_file_version
build_file_version:
    .short '5', '.', '6', '.', '7', '.', '8', 0
    .globl build_product_version
build_product_version:
    .short '9', '.', '1', '0', '.', '1', '1', '.', '1', '2', 0

    # The cache plan: the per-run mode with the default spec, no payload id
    # and no entries, so these programs unpack as every launcher did before.
    .balign 8
    .globl cache_plan
cache_plan:
    .ascii "VOCP"
    .byte 0, 0
    .short 39, 0, 0
    .long 0
    .short '{', 'T', 'E', 'M', 'P', '}', 92, 'o', 'n', 'e', 'f', 'i', 'l', 'e', '_', '{', 'P', 'I', 'D', '}', '_', '{', 'T', 'I', 'M', 'E', '_', 'U', 'S', '}', '_', '{', 'R', 'A', 'N', 'D', 'O', 'M', '}', 0
    .short 0
cache_plan_end:
    .balign 8
    .globl cache_plan_length
cache_plan_length:
    .quad cache_plan_end - cache_plan
