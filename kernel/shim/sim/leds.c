/*
 * The LED class and the system work queue of the stand-in.  LED devices
 * live in the class "leds" with the files of 3.6's LED class; the class
 * record is static, so it allocates nothing that would outlive a module.
 */
#include <linux/leds.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <linux/workqueue.h>

#include "internal.h"

static ssize_t led_brightness_show(struct device *dev,
				   struct device_attribute *attr, char *buf)
{
	struct led_classdev *led = dev_get_drvdata(dev);

	return sprintf(buf, "%u\n", led->brightness);
}

static ssize_t led_brightness_store(struct device *dev,
				    struct device_attribute *attr,
				    const char *buf, size_t size)
{
	struct led_classdev *led = dev_get_drvdata(dev);
	unsigned long state;
	int ret = kstrtoul(buf, 10, &state);

	if (ret)
		return ret;
	led_set_brightness(led, state > LED_FULL ? LED_FULL : state);
	return size;
}

static ssize_t led_max_brightness_show(struct device *dev,
				       struct device_attribute *attr, char *buf)
{
	struct led_classdev *led = dev_get_drvdata(dev);

	return sprintf(buf, "%u\n", led->max_brightness);
}

static struct device_attribute led_class_attrs[] = {
    __ATTR(brightness, 0644, led_brightness_show, led_brightness_store),
    __ATTR(max_brightness, 0444, led_max_brightness_show, NULL),
    __ATTR_NULL,
};

static struct class leds_class = {
    .name = "leds",
    .dev_attrs = led_class_attrs,
    .devices = LIST_HEAD_INIT(leds_class.devices),
};

static LIST_HEAD(leds_list);

void led_set_brightness(struct led_classdev *led, enum led_brightness value)
{
	if (value > led->max_brightness)
		value = led->max_brightness;
	led->brightness = value;
	if (!(led->flags & LED_SUSPENDED))
		led->brightness_set(led, value);
}

int led_classdev_register(struct device *parent, struct led_classdev *led)
{
	if (shim_should_fail(SIM_FAIL_LED_REGISTER))
		return -ENOMEM;
	if (!led->max_brightness)
		led->max_brightness = LED_FULL;
	led->dev = device_create(&leds_class, parent, 0, led, "%s", led->name);
	if (IS_ERR(led->dev))
		return PTR_ERR(led->dev);
	list_add_tail(&led->node, &leds_list);
	return 0;
}

void led_classdev_unregister(struct led_classdev *led)
{
	/* As 3.6 does: the LED goes dark before its device goes. */
	led_set_brightness(led, LED_OFF);
	device_unregister(led->dev);
	list_del(&led->node);
}

int sim_led_set_brightness_atomic(const char *name, int value)
{
	DEFINE_SPINLOCK(timer_lock);
	struct led_classdev *led;

	list_for_each_entry(led, &leds_list, node)
	{
		if (!strcmp(led->name, name)) {
			/* A timer trigger runs in softirq context. */
			spin_lock(&timer_lock);
			led_set_brightness(led, value);
			spin_unlock(&timer_lock);
			return 0;
		}
	}
	return -ENOENT;
}

/* Work queue */

static LIST_HEAD(work_queue);

bool schedule_work(struct work_struct *work)
{
	if (work->pending)
		return false;
	work->pending = true;
	list_add_tail(&work->entry, &work_queue);
	return true;
}

bool cancel_work_sync(struct work_struct *work)
{
	shim_might_sleep("cancel_work_sync");
	if (!work->pending)
		return false;
	list_del(&work->entry);
	work->pending = false;
	return true;
}

int sim_work_run(void)
{
	int n = 0;

	while (!list_empty(&work_queue)) {
		struct work_struct *work =
		    list_first_entry(&work_queue, struct work_struct, entry);

		list_del(&work->entry);
		work->pending = false;
		work->func(work);
		n++;
	}
	return n;
}

void flush_scheduled_work(void)
{
	shim_might_sleep("flush_scheduled_work");
	sim_work_run();
}

int sim_work_pending(void)
{
	struct work_struct *work;
	int n = 0;

	list_for_each_entry(work, &work_queue, entry) n++;
	return n;
}
