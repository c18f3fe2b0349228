// placeholder until the simulator lands
#include "sim/DeviceSimulator.h"
