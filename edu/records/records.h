#pragma once

// Every education record and rule in one include.

#include "edu/records/assignment.h"
#include "edu/records/browser.h"
#include "edu/records/classroom.h"
#include "edu/records/enforcement.h"
#include "edu/records/feedback.h"
#include "edu/records/live.h"
