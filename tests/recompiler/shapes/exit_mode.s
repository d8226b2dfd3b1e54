; A routine that returns in another mode than it is called in: entered with
; 8-bit and with 16-bit registers, it leaves with 16-bit registers, so the
; return points of both calls are admitted in M16X16 only.
.include "shape.inc"
reset:  clc                     ; $8000 E
        xce                     ; $8001 E
        .a8
        .i8
        lda #$80                ; $8002 M8X8
        sta $4200               ; $8004
        jsr $8020               ; $8007 M8X8
        jsr $8020               ; $800A M16X16, after the first call
idle:   bra idle                ; $800D M16X16
nmi:    rti                     ; $800F
        at $8020
        rep #$30                ; $8020 M8X8, M16X16
        rts                     ; $8022 M16X16
shape_vectors
