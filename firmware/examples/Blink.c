/* Blink: an ordinary avr-gcc application for the ATtiny13/25/45/85, used to show the
 * device loader end to end. It toggles BLINK_PIN (default PB4; the loader's line is PB1)
 * every BLINK_MS milliseconds.
 *
 * Nothing in it knows about the loader: `fenwo-loader program -P /dev/ttyUSB0
 * blink-tiny85.hex` finds the chip, moves the application's reset vector into the word
 * below the loader and puts a jump to the loader in its place (`fenwo-loader image
 * blink-tiny85.hex --for tiny85 -o blink-prepared.hex` writes that image to a file).
 * Build it with the clock the chip runs at (F_CPU) and keep it below the jump word, so
 * the linker refuses one that grows too large:
 *   avr-gcc -mmcu=attiny85 -DF_CPU=8000000UL -Os -Wl,--defsym=__TEXT_REGION_LENGTH__=8062
 */

/* The clock the README's fuse recipe sets, the internal RC oscillator with CKDIV8 off:
 * 9.6 MHz on the ATtiny13, 8 MHz on the others. The build passes the same. */
#ifndef F_CPU
#if defined(__AVR_ATtiny13__)
#define F_CPU 9600000UL
#else
#define F_CPU 8000000UL
#endif
#endif

#include <avr/io.h>
#include <util/delay.h>

#ifndef BLINK_PIN
#define BLINK_PIN PB4
#endif
#ifndef BLINK_MS
#define BLINK_MS 100
#endif

int main(void) {
  DDRB |= _BV(BLINK_PIN);
  for (;;) {
    PORTB ^= _BV(BLINK_PIN);
    _delay_ms(BLINK_MS);
  }
}
