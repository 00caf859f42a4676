#include "zorva_logging.h"
// Implementation lands with the event log module.
