; One spin, a wait on a flag that the NMI handler sets, entered three ways
; with the same registers once it is proven: by falling through from the
; store that clears the flag, by a JSR (whose last cycles push the return
; address), and by a branch after the store. Each way leaves the S-CPU's
; last access speed and the open bus otherwise than the spin's own BEQ
; does. HDMA channel 0 runs on every line, so its line requests come right
; after a pass, where the speed sets how the transfer ends.
.include "shape.inc"
FLAG = $10
reset:  clc
        xce
        sep     #$30
        .a8
        .i8
        lda     #$80
        sta     $2100           ; forced blank: the PPU's lines pass unobserved
        stz     $4300           ; HDMA mode 0, A bus to B bus, direct
        lda     #$26
        sta     $4301           ; to WH0
        lda     #<hdma_table
        sta     $4302
        lda     #>hdma_table
        sta     $4303
        stz     $4304
        lda     #$01
        sta     $420C
        lda     #$80
        sta     $4200           ; NMI on
        at $8030
main:   jsr     clear_then_wait ; $8030
        ldy     #$18            ; $8033
        jsr     delay           ; $8035
        lda     #$00            ; $8038
        sta     FLAG            ; $803A
        jsr     wait            ; $803C into the wait
        ldy     #$20            ; $803F
        jsr     delay           ; $8041
        jsr     clear_then_branch ; $8044
        ldy     #$10            ; $8047
        jsr     delay           ; $8049
        bra     main            ; $804C

        at $8050
clear_then_wait:
        lda     #$00            ; $8050
        sta     FLAG            ; $8052 falls through into the wait
wait:   lda     FLAG            ; $8054
        beq     wait            ; $8056
        rts                     ; $8058

        at $8060
clear_then_branch:
        lda     #$00            ; $8060
        sta     FLAG            ; $8062
        bra     wait            ; $8064 into the wait

; Y x 256 passes of DEX/BNE (36 master clocks each): the next wait begins
; some lines into the frame, where HDMA runs, not at the NMI. X and Y come
; back 0.
        at $8070
delay:  ldx     #$00            ; $8070
@inner: dex                     ; $8072
        bne     @inner          ; $8073
        dey                     ; $8075
        bne     delay           ; $8076
        rts                     ; $8078

        at $8080
nmi:    inc     FLAG            ; $8080
        rti                     ; $8082

; Four lines of WH0 values a line apart, then 127-line waits.
hdma_table:
        .byte   $01, $10, $01, $20, $01, $30, $01, $40
        .byte   $7F, $50, $7F, $60, $00
shape_vectors
