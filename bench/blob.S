// The payload blob of the benchmark launcher, linked into the baseline's
// read-only data as the launcher carries it.
    .section .rdata,"dr"
    .balign 16
    .globl bench_blob
bench_blob:
    .incbin BENCH_BLOB
    .globl bench_blob_end
bench_blob_end:
