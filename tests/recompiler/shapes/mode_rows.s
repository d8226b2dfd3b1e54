; A routine called over and over in two modes whose instructions take more
; cycles in one of them: a direct-page load, add and store, one cycle more
; each with a 16-bit accumulator. Each run of it must be timed by the rows
; of its own mode.
.include "shape.inc"
reset:  clc                     ; $8000 E
        xce                     ; $8001 E
        .a8
        .i8
        lda #$80                ; $8002 M8X8
        sta $4200               ; $8004 turns NMI on
        stz $00                 ; $8007
        stz $01                 ; $8009
        stz $02                 ; $800B
        stz $03                 ; $800D
main:   jsr $8030               ; $800F M8X8
        rep #$30                ; $8012
        jsr $8030               ; $8014 M16X16
        sep #$30                ; $8017
        bra main                ; $8019
nmi:    rti                     ; $801B
        at $8030
        lda $00                 ; $8030 M8X8: 3 cycles, M16X16: 4
        clc                     ; $8032
        adc $02                 ; $8033
        inc $02                 ; $8035 M8X8: 5 cycles, M16X16: 7
        sta $00                 ; $8037
        rts                     ; $8039
shape_vectors
