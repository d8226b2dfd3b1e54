; A branch proven taken with data after it, and an instruction that runs
; past the end of its page.
.include "shape.inc"
reset:  clc                     ; $8000 E
        xce                     ; $8001 E
        .a8
        .i8
        lda #$80                ; $8002 M8X8
        sta $4200               ; $8004
        lda $10                 ; $8007
        bne target              ; $8009, proven taken
        .byte $00, $02, $42     ; $800B: data, outside the instruction set
        at $8020
target: jmp $80FE               ; $8020
        at $80FE
        lda a:$1234             ; $80FE-$8100
idle:   bra idle                ; $8101
nmi:    rti                     ; $8103
shape_vectors
