; The instruction forms of the recompiler's tests, each at a fixed address
; that forms.contexts admits in the modes the test runs it in. Assembled
; with ca65 into a LoROM image; the operand encodings are the assembler's.

.p816
.segment "CODE"
origin:
.define here(address) (origin + ((address) - $8000))
.macro at address
        .res here address - *, $00
.endmacro

        ; Loads, stores and arithmetic.
        at $8000
        .a16
        .i16
        lda $10                 ; $8000 M16X16
        lda [$20],y             ; $8002 M8X8
        .a8
        .i8
        lda $12F0,y             ; $8004 M8X8
        .a16
        .i16
        sta $0FFE,x             ; $8007 M16X16
        .a8
        sta f:$7E2000,x         ; $800A M8X8 and M8X16
        .a16
        inc $0100               ; $800E M16X16
        asl $30                 ; $8011 M8X8
        ror $0200,x             ; $8013 M16X16
        lsr a                   ; $8016 M8X16
        rol a                   ; $8017 M16X16
        adc #$1234              ; $8018 M16X16
        .a8
        sbc $40                 ; $801B M8X8
        adc #$1A                ; $801D M8X8
        cmp #$80                ; $801F M8X8
        .i16
        cpx $1000               ; $8021 M8X16
        cpy $50                 ; $8024 M16X8
        .a16
        and f:$7E1000           ; $8026 M16X16
        ora f:$7E1000,x         ; $802A M8X8
        .a8
        eor #$FF                ; $802E E
        ldx $1000,y             ; $8030 M16X8
        ldy $0FF0,x             ; $8033 M8X16
        stx $60                 ; $8036 M8X16
        sty $0300               ; $8038 M16X8
        stz $0400,x             ; $803B M16X16
        lda $1234               ; $803E M16X16
        lda f:$7EFFFF           ; $8041 M16X16

        ; Registers and status.
        dec a                   ; $8045 M8X8
        inx                     ; $8046 M8X8
        dey                     ; $8047 M16X16
        tax                     ; $8048 M16X8
        tya                     ; $8049 M8X16
        txy                     ; $804A M16X16
        tcd                     ; $804B M8X8
        txs                     ; $804C M16X16 and E
        xba                     ; $804D M8X8
        clc                     ; $804E M16X16
        sec                     ; $804F M16X16
        sei                     ; $8050 E
        nop                     ; $8051 M8X8
        rep #$30                ; $8052 M8X8 and E
        sep #$30                ; $8054 M16X16
        sep #$20                ; $8056 M16X16
        xce                     ; $8058 E

        ; The stack.
        pha                     ; $8059 M16X16
        pla                     ; $805A M16X16
        phd                     ; $805B M8X8
        pld                     ; $805C M8X8
        phb                     ; $805D M8X8
        plb                     ; $805E M8X8
        phk                     ; $805F M8X8
        php                     ; $8060 M8X8
        plp                     ; $8061 M16X16, proven to leave M8X8
        plp                     ; $8062 M8X8, proven to leave M16X16 or M8X8
        phx                     ; $8063 M16X16
        ply                     ; $8064 M8X8
        phy                     ; $8065 M16X8
        plx                     ; $8066 M16X16
        .a16
        lda $FFF0,x             ; $8067 M16X16
        sta [$24]               ; $806A M16X16

        ; Branches.
        at $8070
        bne here $8080              ; $8070 M16X16
        beq here $8084              ; $8072 M16X16, proven not taken
        bcs here $8074              ; $8074 M16X16, proven taken
        .byte $70, $80          ; $8076 E: BVS $7FF8 (into page $7F)

        at $8080
        bcc * + 4               ; $8080 M8X8
        nop
        nop
        bcs * + 4               ; $8084
        nop
        nop
        beq * + 4               ; $8088
        nop
        nop
        bmi * + 4               ; $808C
        nop
        nop
        bne * + 4               ; $8090
        nop
        nop
        bpl * + 4               ; $8094
        nop
        nop
        bvs * + 4               ; $8098
        nop
        nop

        ; Jumps and calls.
        at $80A0
        bra here $80A0              ; $80A0 M16X16
        brl here $9000              ; $80A2 M16X16
        jmp $9000               ; $80A5 M16X16
        jml $018000             ; $80A8 M16X16
        at $80B0
        jsr $9000               ; $80B0 M16X16
        jsl $018000             ; $80B3 M16X8

        ; Branches to their own next instruction, and long operands that
        ; leave their bank.
        at $80C0
        .a16
        .i16
        beq * + 2               ; $80C0 M16X16: both outcomes are $80C2
        bra * + 2               ; $80C2 M16X16
        brl * + 3               ; $80C4 M16X16
        lda f:$05F000,x         ; $80C7 M16X16: with X = $2000, $06:1000
        lda f:$FFFFFF           ; $80CB M16X16: the high byte at $00:0000

        ; Page ends.
        at $80FE
        bne here $8105              ; $80FE E: next $8100, target $8105
        at $81FF
        lda $1234               ; $81FF M16X16: its operand lies in page $82
        at $82FE
        jsl $018000             ; $82FE M16X8: its last two bytes lie in page $83
        at $83FE
        jsr $9000               ; $83FE M16X16: its last byte lies in page $84
        at $84FF
        beq here $8510              ; $84FF M16X16: its displacement lies in page $85

        ; Returns.
        at $9000
        rts                     ; $9000 M16X16: one member
        rts                     ; $9001 M8X8: three members
        rti                     ; $9002 M16X16
        rti                     ; $9003 E

.segment "BANK01"
        rtl                     ; $01:8000 M16X8
