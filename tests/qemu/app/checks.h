// The checks of the driver image under real firmware.
#pragma once

#include "tests/qemu/app/report.h"
#include "tests/qemu/app/session.h"

// Loads and starts the driver, runs every check in order (unloading the driver last) and records
// each outcome in the report.
void RunAllChecks(Session& session, Report& report);
