/*
 * LM3556 flash, torch and indicator LED driver on I2C.
 *
 * The chip has one operating mode at a time (standby, indicator, torch or
 * flash) in REG_ENABLE and one current register shared by the modes, so
 * the three LED class devices share the chip: the last brightness written
 * on any of them wins.  A brightness change is an I2C transfer, which may
 * sleep, while the LED core may ask for one from timer context; the
 * request is therefore recorded and carried out by the chip's work item.
 */
#include <linux/i2c.h>
#include <linux/kernel.h>
#include <linux/leds.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/regmap.h>
#include <linux/slab.h>
#include <linux/spinlock.h>
#include <linux/workqueue.h>

#include "leds-lm3556.h"

#define REG_PATTERN_A 0x04 /* first byte of the indicator pattern */
#define REG_PATTERN_B 0x05 /* second byte of the indicator pattern */
#define REG_CONF 0x07
#define REG_I_CTRL 0x09
#define REG_ENABLE 0x0A
#define REG_FLAG 0x0B
#define REG_MAX 0x0B

/* REG_I_CTRL: torch and indicator current in bits 4-6, flash in 0-3 */
#define TORCH_I_MASK 0x70
#define TORCH_I_SHIFT 4
#define FLASH_I_MASK 0x0F
#define FLASH_I_SHIFT 0

/* REG_ENABLE: mode in bits 0-1; bits 4-6 from board data */
#define ENABLE_MODE_MASK 0x03
#define ENABLE_BIT4 0x10
#define ENABLE_BIT5 0x20
#define ENABLE_BIT6 0x40
#define ENABLE_BOARD_MASK (ENABLE_BIT4 | ENABLE_BIT5 | ENABLE_BIT6)
/* A mode change touches the mode bits and bit 4 only. */
#define ENABLE_MASK (ENABLE_MODE_MASK | ENABLE_BIT4)

/* REG_CONF bits set from board data; bits 1-3 stay as the chip has them */
#define CONF_BIT0 0x01
#define CONF_BIT4 0x10
#define CONF_BIT5 0x20
#define CONF_BIT6 0x40
#define CONF_BIT7 0x80
#define CONF_BOARD_MASK                                                        \
	(CONF_BIT0 | CONF_BIT4 | CONF_BIT5 | CONF_BIT6 | CONF_BIT7)

#define FLASH_MAX_BRIGHTNESS 16
#define TORCH_MAX_BRIGHTNESS 8
#define INDICATOR_MAX_BRIGHTNESS 8

enum lm3556_mode {
	MODE_STANDBY = 0,
	MODE_INDICATOR,
	MODE_TORCH,
	MODE_FLASH,
};

struct lm3556_pattern {
	u8 reg_a;
	u8 reg_b;
};

static const struct lm3556_pattern indicator_pattern[] = {
    {0x11, 0x01},
    {0xF1, 0x02},
    {0xA1, 0x04},
    {0x51, 0x07},
};

struct lm3556_chip {
	struct device *dev;

	struct led_classdev cdev_flash;
	struct led_classdev cdev_torch;
	struct led_classdev cdev_indicator;

	struct lm3556_board_config *pdata;
	struct regmap *regmap;
	struct mutex lock; /* serialises mode changes */

	u32 last_flag;

	/* The latest brightness request, carried out by @work. */
	struct work_struct work;
	spinlock_t request_lock;
	enum led_brightness request_brightness;
	enum lm3556_mode request_mode;
};

static const struct regmap_config lm3556_regmap = {
    .reg_bits = 8,
    .val_bits = 8,
    .max_register = REG_MAX,
};

/* Sets the mode and current; called with the chip mutex held. */
static int lm3556_control(struct lm3556_chip *chip, u8 brightness,
			  enum lm3556_mode mode)
{
	struct lm3556_board_config *pdata = chip->pdata;
	unsigned int enable;
	int ret;

	ret = regmap_read(chip->regmap, REG_FLAG, &chip->last_flag);
	if (ret < 0) {
		dev_err(chip->dev, "Failed to read REG_FLAG Register\n");
		return ret;
	}
	if (chip->last_flag)
		dev_info(chip->dev, "Last FLAG is 0x%x\n", chip->last_flag);

	/* brightness 0 means standby */
	if (!brightness)
		mode = MODE_STANDBY;

	switch (mode) {
	case MODE_STANDBY:
		enable = pdata->enable_bit4 ? ENABLE_BIT4 : 0;
		break;
	case MODE_INDICATOR:
	case MODE_TORCH:
		ret = regmap_update_bits(chip->regmap, REG_I_CTRL, TORCH_I_MASK,
					 (brightness - 1) << TORCH_I_SHIFT);
		enable = mode;
		if (mode == MODE_TORCH && pdata->enable_bit4)
			enable |= ENABLE_BIT4;
		break;
	case MODE_FLASH:
		ret = regmap_update_bits(chip->regmap, REG_I_CTRL, FLASH_I_MASK,
					 (brightness - 1) << FLASH_I_SHIFT);
		enable = MODE_FLASH;
		break;
	default:
		return ret;
	}
	if (ret < 0) {
		dev_err(chip->dev, "Failed to write REG_I_CTRL Register\n");
		return ret;
	}

	return regmap_update_bits(chip->regmap, REG_ENABLE, ENABLE_MASK,
				  enable);
}

static void lm3556_work(struct work_struct *work)
{
	struct lm3556_chip *chip = container_of(work, struct lm3556_chip, work);
	enum led_brightness brightness;
	enum lm3556_mode mode;
	unsigned long flags;

	spin_lock_irqsave(&chip->request_lock, flags);
	brightness = chip->request_brightness;
	mode = chip->request_mode;
	spin_unlock_irqrestore(&chip->request_lock, flags);

	mutex_lock(&chip->lock);
	lm3556_control(chip, brightness, mode);
	mutex_unlock(&chip->lock);
}

/* Safe in any context: records the request and leaves the I2C to @work. */
static void lm3556_request(struct lm3556_chip *chip,
			   enum led_brightness brightness,
			   enum lm3556_mode mode)
{
	unsigned long flags;

	spin_lock_irqsave(&chip->request_lock, flags);
	chip->request_brightness = brightness;
	chip->request_mode = mode;
	spin_unlock_irqrestore(&chip->request_lock, flags);
	schedule_work(&chip->work);
}

static void lm3556_strobe_brightness_set(struct led_classdev *cdev,
					 enum led_brightness brightness)
{
	struct lm3556_chip *chip =
	    container_of(cdev, struct lm3556_chip, cdev_flash);

	lm3556_request(chip, brightness, MODE_FLASH);
}

static void lm3556_torch_brightness_set(struct led_classdev *cdev,
					enum led_brightness brightness)
{
	struct lm3556_chip *chip =
	    container_of(cdev, struct lm3556_chip, cdev_torch);

	lm3556_request(chip, brightness, MODE_TORCH);
}

static void lm3556_indicator_brightness_set(struct led_classdev *cdev,
					    enum led_brightness brightness)
{
	struct lm3556_chip *chip =
	    container_of(cdev, struct lm3556_chip, cdev_indicator);

	lm3556_request(chip, brightness, MODE_INDICATOR);
}

/* Pattern writes report no error to the writer, by design of the file. */
static ssize_t lm3556_indicator_pattern_store(struct device *dev,
					      struct device_attribute *attr,
					      const char *buf, size_t size)
{
	struct led_classdev *led_cdev = dev_get_drvdata(dev);
	struct lm3556_chip *chip =
	    container_of(led_cdev, struct lm3556_chip, cdev_indicator);
	unsigned int state;
	int ret;

	ret = kstrtouint(buf, 10, &state);
	if (ret)
		goto out;
	if (state > ARRAY_SIZE(indicator_pattern) - 1)
		state = ARRAY_SIZE(indicator_pattern) - 1;

	ret = regmap_write(chip->regmap, REG_PATTERN_A,
			   indicator_pattern[state].reg_a);
	if (ret < 0)
		goto out;
	ret = regmap_write(chip->regmap, REG_PATTERN_B,
			   indicator_pattern[state].reg_b);
	if (ret < 0)
		goto out;

	return size;
out:
	dev_err(chip->dev, "Indicator pattern doesn't saved\n");
	return size;
}

/* Write-only and for the owner alone: it drives the chip. */
static DEVICE_ATTR(pattern, 0200, NULL, lm3556_indicator_pattern_store);

static int lm3556_chip_init(struct lm3556_chip *chip)
{
	struct lm3556_board_config *pdata = chip->pdata;
	unsigned int reg_val;
	int ret;

	ret = regmap_read(chip->regmap, REG_CONF, &reg_val);
	if (ret < 0) {
		dev_err(chip->dev, "Failed to read REG_CONF Register\n");
		return ret;
	}
	reg_val &= ~CONF_BOARD_MASK;
	reg_val |= (pdata->conf_bit0 ? CONF_BIT0 : 0) |
		   (pdata->conf_bit4 ? CONF_BIT4 : 0) |
		   (pdata->conf_bit5 ? CONF_BIT5 : 0) |
		   (pdata->conf_bit6 ? CONF_BIT6 : 0) |
		   (pdata->conf_bit7 ? CONF_BIT7 : 0);
	ret = regmap_write(chip->regmap, REG_CONF, reg_val);
	if (ret < 0) {
		dev_err(chip->dev, "Failed to write REG_CONF Regisgter\n");
		return ret;
	}

	ret = regmap_read(chip->regmap, REG_ENABLE, &reg_val);
	if (ret < 0) {
		dev_err(chip->dev, "Failed to read REG_ENABLE Register\n");
		return ret;
	}
	reg_val &= ~ENABLE_BOARD_MASK;
	reg_val |= (pdata->enable_bit4 ? ENABLE_BIT4 : 0) |
		   (pdata->enable_bit5 ? ENABLE_BIT5 : 0) |
		   (pdata->enable_bit6 ? ENABLE_BIT6 : 0);
	ret = regmap_write(chip->regmap, REG_ENABLE, reg_val);
	if (ret < 0) {
		dev_err(chip->dev, "Failed to write REG_ENABLE Regisgter\n");
		return ret;
	}

	return 0;
}

static void
lm3556_led_init(struct led_classdev *cdev, const char *name, int max_brightness,
		void (*set)(struct led_classdev *, enum led_brightness))
{
	cdev->name = name;
	cdev->max_brightness = max_brightness;
	cdev->brightness_set = set;
}

static int lm3556_probe(struct i2c_client *client,
			const struct i2c_device_id *id)
{
	struct lm3556_board_config *pdata = client->dev.platform_data;
	struct lm3556_chip *chip;
	int err;

	if (!i2c_check_functionality(client->adapter, I2C_FUNC_I2C)) {
		dev_err(&client->dev, "i2c functionality check fail.\n");
		return -EOPNOTSUPP;
	}

	if (pdata == NULL) {
		dev_err(&client->dev, "Needs Platform Data.\n");
		return -ENODATA;
	}

	chip = devm_kzalloc(&client->dev, sizeof(*chip), GFP_KERNEL);
	if (!chip)
		return -ENOMEM;

	chip->dev = &client->dev;
	chip->pdata = pdata;

	chip->regmap = devm_regmap_init_i2c(client, &lm3556_regmap);
	if (IS_ERR(chip->regmap)) {
		err = PTR_ERR(chip->regmap);
		dev_err(&client->dev, "Failed to allocate register map: %d\n",
			err);
		return err;
	}

	mutex_init(&chip->lock);
	spin_lock_init(&chip->request_lock);
	INIT_WORK(&chip->work, lm3556_work);
	i2c_set_clientdata(client, chip);

	err = lm3556_chip_init(chip);
	if (err < 0)
		return err;

	lm3556_led_init(&chip->cdev_flash, "flash", FLASH_MAX_BRIGHTNESS,
			lm3556_strobe_brightness_set);
	err = led_classdev_register(&client->dev, &chip->cdev_flash);
	if (err < 0)
		return err;

	lm3556_led_init(&chip->cdev_torch, "torch", TORCH_MAX_BRIGHTNESS,
			lm3556_torch_brightness_set);
	err = led_classdev_register(&client->dev, &chip->cdev_torch);
	if (err < 0)
		goto err_unregister_flash;

	lm3556_led_init(&chip->cdev_indicator, "indicator",
			INDICATOR_MAX_BRIGHTNESS,
			lm3556_indicator_brightness_set);
	err = led_classdev_register(&client->dev, &chip->cdev_indicator);
	if (err < 0)
		goto err_unregister_torch;

	err = device_create_file(chip->cdev_indicator.dev, &dev_attr_pattern);
	if (err < 0)
		goto err_unregister_indicator;

	dev_info(&client->dev, "LM3556 is initialized\n");
	return 0;

err_unregister_indicator:
	led_classdev_unregister(&chip->cdev_indicator);
err_unregister_torch:
	led_classdev_unregister(&chip->cdev_torch);
err_unregister_flash:
	led_classdev_unregister(&chip->cdev_flash);
	/* Unregistering switched the LEDs off: drop that request too. */
	cancel_work_sync(&chip->work);
	return err;
}

static int lm3556_remove(struct i2c_client *client)
{
	struct lm3556_chip *chip = i2c_get_clientdata(client);

	device_remove_file(chip->cdev_indicator.dev, &dev_attr_pattern);
	led_classdev_unregister(&chip->cdev_indicator);
	led_classdev_unregister(&chip->cdev_torch);
	led_classdev_unregister(&chip->cdev_flash);
	/* No register write may follow the chip's disable below. */
	cancel_work_sync(&chip->work);
	regmap_write(chip->regmap, REG_ENABLE, 0);
	return 0;
}

static const struct i2c_device_id lm3556_id[] = {{"leds-lm3556", 0}, {}};

MODULE_DEVICE_TABLE(i2c, lm3556_id);

static struct i2c_driver lm3556_i2c_driver = {
    .driver =
	{
	    .name = "leds-lm3556",
	    .owner = THIS_MODULE,
	},
    .probe = lm3556_probe,
    .remove = lm3556_remove,
    .id_table = lm3556_id,
};

module_i2c_driver(lm3556_i2c_driver);

MODULE_DESCRIPTION("Flash lighting driver for LM3556");
MODULE_ALIAS("i2c:leds-lm3556");
MODULE_LICENSE("GPL v2");
