#pragma once
// Everything a plug-in of the 2008 interface needs from the message library.

#include "ruvo/plugin_message/plugin2008.hpp"
#include "ruvo/plugin_message/plugin_message.hpp"
#include "ruvo/plugin_message/request_data.h"
#include "ruvo/plugin_message/run_palette.hpp"
#include "ruvo/plugin_message/run_processing.hpp"
