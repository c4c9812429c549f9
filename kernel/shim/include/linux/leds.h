/*
 * LED class devices.  Each registered LED gets a device named after it in
 * the class "leds" with the files brightness and max_brightness; the
 * brightness store caps the value at max_brightness and calls
 * brightness_set, which the kernel may also call from timer context.
 */
#ifndef _SHIM_LINUX_LEDS_H
#define _SHIM_LINUX_LEDS_H

#include <linux/device.h>
#include <linux/list.h>
#include <linux/types.h>

enum led_brightness {
	LED_OFF = 0,
	LED_HALF = 127,
	LED_FULL = 255,
};

#define LED_SUSPENDED (1 << 0)

struct led_classdev {
	const char *name;
	int brightness;
	int max_brightness;
	int flags;
	void (*brightness_set)(struct led_classdev *led_cdev,
			       enum led_brightness brightness);
	enum led_brightness (*brightness_get)(struct led_classdev *led_cdev);
	const char *default_trigger;
	struct device *dev;
	struct list_head node;
};

int led_classdev_register(struct device *parent, struct led_classdev *led_cdev);
/* Switches the LED off (through brightness_set) and removes its device. */
void led_classdev_unregister(struct led_classdev *led_cdev);
void led_set_brightness(struct led_classdev *led_cdev,
			enum led_brightness value);

#endif
