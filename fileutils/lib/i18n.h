// Message translation for the utilities.  Every user-visible text goes through
// the "tamblo" text domain; no catalogue ships, so without one the English
// texts of the source are what users see.
#pragma once

#include <libintl.h>

#define _(text) gettext(text)
#define N_(text) text

inline constexpr char kTextDomain[] = "tamblo";
inline constexpr char kLocaleDirectory[] = "/usr/share/locale";
