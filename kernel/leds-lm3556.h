/*
 * Board data of the LM3556 flash, torch and indicator LED driver.  Each
 * field is one configuration bit: non-zero sets it.
 */
#ifndef _LEDS_LM3556_H
#define _LEDS_LM3556_H

struct lm3556_board_config {
	int enable_bit4; /* REG_ENABLE bit 4, kept in torch and standby */
	int conf_bit5;	 /* REG_CONF bit 5 */
	int conf_bit7;	 /* REG_CONF bit 7 */
	int enable_bit5; /* REG_ENABLE bit 5 */
	int conf_bit6;	 /* REG_CONF bit 6 */
	int enable_bit6; /* REG_ENABLE bit 6 */
	int conf_bit4;	 /* REG_CONF bit 4 */
	int conf_bit0;	 /* REG_CONF bit 0 */
};

#endif
