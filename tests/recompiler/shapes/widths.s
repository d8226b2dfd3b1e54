; Transfers and index steps in the two modes whose M and X differ: each
; counts at the width of the register it writes. TAX, INY and TXA in
; M8X16 count 16, 16 and 8; TAY, DEX and TYA in M16X8 count 8, 8 and 16.
.include "shape.inc"
reset:  clc                     ; $8000 E
        xce                     ; $8001 E
        .a8
        .i8
        lda #$80                ; $8002 M8X8
        sta $4200               ; $8004
        rep #$10                ; $8007
        .i16
        tax                     ; $8009 M8X16: X is written, 16
        iny                     ; $800A 16
        txa                     ; $800B A is written, 8
        sep #$10                ; $800C
        rep #$20                ; $800E
        .a16
        .i8
        tay                     ; $8010 M16X8: Y is written, 8
        dex                     ; $8011 8
        tya                     ; $8012 A is written, 16
idle:   bra idle                ; $8013
nmi:    rti                     ; $8015
shape_vectors
