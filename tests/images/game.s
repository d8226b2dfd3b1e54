; The synthetic game: a small program shaped like a real one, run end to end
; through the recompiler (tests/recompiler/game_program_test.cpp) and timed
; by benchmarks/game_bench.cpp.
;
; Reset (emulation mode) switches to native mode, blanks the display, sets up
; BG mode 2 (BG1 and BG2 in 4 bits per pixel, BG3's map as the offset-per-tile
; table, sprites of 8x8 and 16x16), clears the half of VRAM it uses with a
; fixed-source DMA, uploads the tiles, both tilemaps and all 256 colours
; from bank $01, uploads the sound program through the APU's boot ROM (the
; sound interface in bank $0E), builds the whole shadow OAM and the first
; frame in WRAM, waits for the first line of a frame and turns on NMI with
; the automatic joypad read.
;
; The main loop waits for NMI, then for the joypad read, moves the player
; (sprite 0, 16x16) with the pad (B doubles the speed), counts new presses of
; A (each also a sound command; the sound program's answer is kept) and
; builds the next frame: the player's palette from a division, 24 enemies
; (8x8) that slide at a speed set by a multiplication, the hits of the
; player on them, the offset-per-tile column table (one multiplication a
; column), the scroll values and colour 1. The NMI handler uploads the frame
; with one DMA of three channels (OAM, the offset-per-tile row in VRAM,
; colour 1 in CGRAM), writes the scrolls and turns the display on; a frame
; that was not ready counts as a lag frame.
;
; Every instruction runs in one mode (the NMI entry aside), data accesses use
; DBR = 0, and NMITIMEN is written only from an immediate loaded just before.
.p816

; WRAM variables (words; the test reads them at these addresses). Direct
; page $10-$16 belongs to the sound interface.
T         = $0040   ; frames built since reset
PX        = $0042   ; player X (0-240)
PY        = $0044   ; player Y (0-208)
PAD       = $0046   ; the pad read this frame
PAD_PREV  = $0048   ; ... and the frame before
NEWLY     = $004A   ; buttons pressed this frame that were up the frame before
HITS      = $004C   ; enemy overlaps counted, one per enemy per frame
PRESSES   = $004E   ; new presses of A
NMI_COUNT = $0050   ; NMIs taken
LAST_NMI  = $0052   ; NMI_COUNT as the main loop last saw it
READY     = $0054   ; 1 while a built frame waits for its upload
LAG       = $0056   ; NMIs that found no frame ready
QUOT      = $0058   ; (3 PX + PY) / 7
REM       = $005A   ; (3 PX + PY) mod 7, the player's palette
ANIM      = $005C   ; colour 1 (BGR555)
BG1H      = $005E   ; scroll values
BG1V      = $0060
BG2H      = $0062
BG2V      = $0064
INIDISP   = $0066   ; the display register the NMI handler writes
SPEED     = $0068
ROW       = $006A   ; loop counters of build_frame
COL       = $006C
EX        = $006E
EY        = $0070
BASE      = $0072
TMP       = $0074
SOUND_ACK = $0076   ; what the sound program last answered on port 3
OAM       = $0200   ; shadow OAM, 544 bytes
OPT       = $0420   ; offset-per-tile row, 32 words

; Pad bits as the automatic read leaves them in $4218/$4219.
PAD_B     = $8000
PAD_UP    = $0800
PAD_DOWN  = $0400
PAD_LEFT  = $0200
PAD_RIGHT = $0100
PAD_A     = $0080

.segment "CODE"
reset:
        sei
        clc
        xce                     ; native mode, 8-bit registers
        rep     #$30
        .a16
        .i16
        ldx     #$1FFF
        txs
        lda     #$0000
        tcd
        sep     #$20
        .a8
        lda     #$80
        sta     $2100           ; forced blank
        stz     $4200           ; no NMI, no joypad read yet
        lda     #$02
        sta     $2105           ; BG mode 2, 8x8 tiles
        lda     #$10
        sta     $2107           ; BG1 map at VRAM word $1000
        lda     #$14
        sta     $2108           ; BG2 map at $1400
        lda     #$18
        sta     $2109           ; BG3 map (offset-per-tile) at $1800
        stz     $210B           ; BG1 and BG2 characters at $0000
        stz     $2106           ; no mosaic
        lda     #$02
        sta     $2101           ; sprite characters at $2000
        lda     #$13
        sta     $212C           ; BG1, BG2 and sprites on the main screen

        ; VRAM words $0000-$3FFF (all that the picture reads) to zero:
        ; 32,768 bytes from one fixed zero word.
        lda     #$80
        sta     $2115
        ldx     #$0000
        stx     $2116
        lda     #$09
        sta     $4300
        lda     #$18
        sta     $4301
        ldx     #.loword(zero_word)
        stx     $4302
        stz     $4304
        ldx     #$8000
        stx     $4305
        lda     #$01
        sta     $420B

        ; Tiles and tilemaps from bank $01.
        rep     #$20
        .a16
        lda     #$0000
        ldx     #.loword(bg_tiles)
        ldy     #bg_tiles_end - bg_tiles
        jsr     vram_dma
        lda     #$2000
        ldx     #.loword(sprite_tiles)
        ldy     #sprite_tiles_end - sprite_tiles
        jsr     vram_dma
        lda     #$2100
        ldx     #.loword(sprite_tiles_low)
        ldy     #sprite_tiles_low_end - sprite_tiles_low
        jsr     vram_dma
        lda     #$1000
        ldx     #.loword(bg1_map)
        ldy     #2048
        jsr     vram_dma
        lda     #$1400
        ldx     #.loword(bg2_map)
        ldy     #2048
        jsr     vram_dma

        ; All 256 colours.
        sep     #$20
        .a8
        stz     $2121
        stz     $4300
        lda     #$22
        sta     $4301
        ldx     #.loword(palette)
        stx     $4302
        lda     #^palette
        sta     $4304
        ldx     #512
        stx     $4305
        lda     #$01
        sta     $420B

        ; The sound program, through the APU's boot ROM.
        rep     #$20
        .a16
        jsl     sound_interface

        ; The shadow OAM: every sprite parked below the picture, sprite 0
        ; large, then the first frame.
        ldx     #$0000
oam_park:
        lda     #$E000          ; X 0, Y 224
        sta     OAM,x
        stz     OAM+2,x         ; tile 0, attributes 0
        inx
        inx
        inx
        inx
        cpx     #512
        bne     oam_park
        lda     #$0002          ; sprite 0: X bit 8 clear, large
        sta     OAM+512
        ldx     #$0002
oam_high:
        stz     OAM+512,x
        inx
        inx
        cpx     #32
        bne     oam_high
        lda     #120
        sta     PX
        lda     #104
        sta     PY
        lda     #$000F
        sta     INIDISP
        jsr     build_frame

        ; Start at the first line of a frame, so that the first NMI comes
        ; at the end of this frame's picture.
        sep     #$20
        .a8
wait_vblank:
        lda     $4212
        bpl     wait_vblank
wait_picture:
        lda     $4212
        bmi     wait_picture
        lda     $4210           ; drop the flag of the vertical blank just past
        lda     #$81
        sta     $4200           ; NMI and the automatic joypad read on
        rep     #$20
        .a16

main_loop:
        lda     NMI_COUNT
        cmp     LAST_NMI
        beq     main_loop
        sta     LAST_NMI
wait_joypad:
        lda     $4212
        and     #$0001
        bne     wait_joypad
        inc     T
        lda     $4218
        sta     PAD
        lda     PAD_PREV
        eor     #$FFFF
        and     PAD
        sta     NEWLY
        lda     PAD
        sta     PAD_PREV

        lda     PAD
        and     #PAD_B
        beq     walk
        lda     #4
        bra     set_speed
walk:   lda     #2
set_speed:
        sta     SPEED

        lda     PAD
        and     #PAD_RIGHT
        beq     no_right
        lda     PX
        clc
        adc     SPEED
        cmp     #241
        bcc     :+
        lda     #240
:       sta     PX
no_right:
        lda     PAD
        and     #PAD_LEFT
        beq     no_left
        lda     PX
        sec
        sbc     SPEED
        bpl     :+
        lda     #0
:       sta     PX
no_left:
        lda     PAD
        and     #PAD_DOWN
        beq     no_down
        lda     PY
        clc
        adc     SPEED
        cmp     #209
        bcc     :+
        lda     #208
:       sta     PY
no_down:
        lda     PAD
        and     #PAD_UP
        beq     no_up
        lda     PY
        sec
        sbc     SPEED
        bpl     :+
        lda     #0
:       sta     PY
no_up:
        lda     NEWLY
        and     #PAD_A
        beq     no_press
        inc     PRESSES
        ; A new press is a sound command: $80 + presses on port 0.
        sep     #$20
        .a8
        lda     PRESSES
        ora     #$80
        sta     $2140
        rep     #$20
        .a16
no_press:
        lda     $2143
        and     #$00FF
        sta     SOUND_ACK
        jsr     build_frame
        jmp     main_loop

; DMA of Y bytes from $01:X to VRAM word A, one word at a time.
; 16-bit registers on entry and exit.
vram_dma:
        .a16
        sta     $2116
        stx     $4302
        sty     $4305
        sep     #$20
        .a8
        lda     #$80
        sta     $2115
        lda     #$01
        sta     $4300
        lda     #$18
        sta     $4301
        lda     #$01
        sta     $4304
        sta     $420B
        rep     #$20
        .a16
        rts

; The next frame in WRAM, from T, PX and PY. 16-bit registers on entry and
; exit.
build_frame:
        .a16
        ; The player's palette: (3 PX + PY) mod 7, by the divider.
        lda     PX
        asl     a
        clc
        adc     PX
        clc
        adc     PY
        sta     $4204
        sep     #$20
        .a8
        lda     #7
        sta     $4206
        rep     #$20
        .a16
        nop
        nop
        nop
        nop
        nop
        nop
        nop
        lda     $4214
        sta     QUOT
        lda     $4216
        sta     REM

        ; Colour 1 and the scrolls.
        lda     T
        asl     a
        asl     a
        and     #$7FFF
        sta     ANIM
        lda     T
        and     #$03FF
        sta     BG1H
        lda     T
        lsr     a
        and     #$03FF
        sta     BG1V
        lda     PX
        lsr     a
        sta     BG2H
        lda     T
        lsr     a
        lsr     a
        eor     #$FFFF
        inc     a
        and     #$03FF
        sta     BG2V

        ; Sprite 0, the player.
        sep     #$20
        .a8
        lda     PX
        sta     OAM
        lda     PY
        sta     OAM+1
        stz     OAM+2
        lda     REM
        asl     a
        ora     #$30
        sta     OAM+3
        rep     #$20
        .a16

        ; Sprites 1-24: four rows of six enemies. Row r slides right by
        ; (r + 1) pixels a frame: X = (T mod 256) (r + 1) + 13 r + 40 k.
        ldx     #$0004
        stz     ROW
enemy_row:
        lda     ROW
        inc     a
        xba
        and     #$FF00
        sta     TMP
        lda     T
        and     #$00FF
        ora     TMP
        sta     $4202           ; WRMPYA = T, WRMPYB = r + 1
        nop
        nop
        nop
        nop
        lda     ROW
        asl     a
        tay
        lda     $4216
        clc
        adc     row_offset,y
        sta     BASE
        lda     row_y,y
        sta     EY
        stz     COL
enemy:
        lda     COL
        asl     a
        tay
        lda     BASE
        clc
        adc     col_offset,y
        and     #$00FF
        sta     EX
        ; A hit: the 8x8 enemy overlaps the 16x16 player.
        lda     PX
        sec
        sbc     EX
        clc
        adc     #15
        cmp     #23
        bcs     no_hit
        lda     PY
        sec
        sbc     EY
        clc
        adc     #15
        cmp     #23
        bcs     no_hit
        inc     HITS
no_hit:
        sep     #$20
        .a8
        lda     EX
        sta     OAM,x
        lda     EY
        sta     OAM+1,x
        lda     #$02
        sta     OAM+2,x
        lda     COL
        and     #$03
        ora     #$04
        asl     a
        ora     #$30
        sta     OAM+3,x         ; priority 3, palette 4 + (k mod 4)
        rep     #$20
        .a16
        inx
        inx
        inx
        inx
        lda     COL
        inc     a
        sta     COL
        cmp     #6
        bne     enemy
        lda     ROW
        inc     a
        sta     ROW
        cmp     #4
        beq     enemies_done
        jmp     enemy_row
enemies_done:

        ; The offset-per-tile row: even columns move BG1 to the line
        ; ((c (T mod 16)) / 4) mod 32, odd columns keep its scroll.
        ldx     #$0000
        stz     COL
opt_column:
        lda     COL
        and     #$0001
        bne     opt_off
        lda     T
        and     #$000F
        xba
        ora     COL
        sta     $4202           ; WRMPYA = c, WRMPYB = T mod 16
        nop
        nop
        nop
        nop
        lda     $4216
        lsr     a
        lsr     a
        and     #$001F
        ora     #$2000
        bra     opt_store
opt_off:
        lda     #$0000
opt_store:
        sta     OPT,x
        inx
        inx
        lda     COL
        inc     a
        sta     COL
        cmp     #32
        bne     opt_column
        lda     #$0001
        sta     READY
        rts

; The NMI handler: the upload of a ready frame during vertical blank.
nmi:
        rep     #$30
        .a16
        .i16
        pha
        phx
        phy
        sep     #$20
        .a8
        lda     $4210
        lda     READY
        bne     upload
        rep     #$20
        .a16
        inc     LAG
        jmp     nmi_done
upload:
        .a8
        ; Channel 0: the shadow OAM.
        stz     $2102
        stz     $2103
        stz     $4300
        lda     #$04
        sta     $4301
        ldx     #OAM
        stx     $4302
        stz     $4304
        ldx     #544
        stx     $4305
        ; Channel 1: the offset-per-tile row, BG3 map row 1.
        lda     #$80
        sta     $2115
        ldx     #$1820
        stx     $2116
        lda     #$01
        sta     $4310
        lda     #$18
        sta     $4311
        ldx     #OPT
        stx     $4312
        stz     $4314
        ldx     #64
        stx     $4315
        ; Channel 2: colour 1.
        lda     #$01
        sta     $2121
        stz     $4320
        lda     #$22
        sta     $4321
        ldx     #ANIM
        stx     $4322
        stz     $4324
        ldx     #2
        stx     $4325
        lda     #$07
        sta     $420B
        lda     BG1H
        sta     $210D
        lda     BG1H+1
        sta     $210D
        lda     BG1V
        sta     $210E
        lda     BG1V+1
        sta     $210E
        lda     BG2H
        sta     $210F
        lda     BG2H+1
        sta     $210F
        lda     BG2V
        sta     $2110
        lda     BG2V+1
        sta     $2110
        lda     INIDISP
        sta     $2100
        stz     READY
        rep     #$20
        .a16
nmi_done:
        inc     NMI_COUNT
        ply
        plx
        pla
        rti

.segment "RODATA"
zero_word:
        .word   0
row_offset:
        .word   0, 13, 26, 39
row_y:
        .word   24, 72, 120, 168
col_offset:
        .word   0, 40, 80, 120, 160, 200

.segment "BANK01"
; BG tiles, 4 bits per pixel: 0 clear, 1 solid colour 1, 2 a 4x4 checker of
; colour 2 and clear, 3 colour 3 on the even rows.
bg_tiles:
        .res    32, 0
        .repeat 8
        .byte   $FF, $00
        .endrepeat
        .res    16, 0
        .repeat 8, line
        .byte   $00, (line < 4) * $0F + (line >= 4) * $F0
        .endrepeat
        .res    16, 0
        .repeat 8, line
        .byte   ((line & 1) = 0) * $FF, ((line & 1) = 0) * $FF
        .endrepeat
        .res    16, 0
bg_tiles_end:

; Sprite tiles 0-2 (0 and 1 solid colour 1, the player's upper half; 2 a
; diamond of colour 2, the enemy) and tiles 16-17 (the player's lower half).
sprite_tiles:
        .repeat 2
        .repeat 8
        .byte   $FF, $00
        .endrepeat
        .res    16, 0
        .endrepeat
        .byte   $00, $18, $00, $3C, $00, $7E, $00, $FF
        .byte   $00, $FF, $00, $7E, $00, $3C, $00, $18
        .res    16, 0
sprite_tiles_end:
sprite_tiles_low:
        .repeat 2
        .repeat 8
        .byte   $FF, $00
        .endrepeat
        .res    16, 0
        .endrepeat
sprite_tiles_low_end:

; BG1: tile (tx xor ty) mod 4, palette (ty / 8) mod 4. BG2: tile 1 or 2 in
; pairs of columns, palette 4, in front of BG1 in the bands ty = 8-15 and
; 24-31.
bg1_map:
        .repeat 1024, i
        .word   (((i & 31) ^ (i >> 5)) & 3) | ((((i >> 5) >> 3) & 3) << 10)
        .endrepeat
bg2_map:
        .repeat 1024, i
        .word   (1 + (((i & 31) >> 1) & 1)) | (4 << 10) | ((((i >> 5) >> 3) & 1) << 13)
        .endrepeat

; Colour n: red 7n mod 32, green n / 8, blue 13n + 5 mod 32 (all different).
palette:
        .repeat 256, n
        .word   ((n * 7) & 31) | ((n >> 3) << 5) | ((((n * 13) + 5) & 31) << 10)
        .endrepeat

.include "sound_interface.inc"

.segment "HEADER"
        .byte   "PORTAVEL TEST GAME   "  ; title, 21 bytes
        .byte   $20                     ; LoROM
        .byte   $00                     ; ROM only
        .byte   $0A                     ; 1 MiB
        .byte   $00                     ; no RAM
        .byte   $02                     ; Europe
        .byte   $00, $00                ; licensee, version
        .word   $0000, $FFFF            ; checksum complement, checksum (not kept)

.segment "VECTORS"
        .word   $FFFF, $FFFF, nmi, nmi, nmi, nmi, $FFFF, nmi    ; native
        .word   $FFFF, $FFFF, nmi, $FFFF, nmi, nmi, reset, nmi  ; emulation
