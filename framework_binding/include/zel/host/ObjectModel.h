// The object model's interfaces that the component calls, one header per family under objectmodel/;
// this header includes them all for callers that use several families.
#pragma once

#include "zel/host/objectmodel/ClientStatus.h"
#include "zel/host/objectmodel/CoreServices.h"
#include "zel/host/objectmodel/Object.h"
#include "zel/host/objectmodel/Processes.h"
#include "zel/host/objectmodel/Results.h"
#include "zel/host/objectmodel/Scenario.h"
#include "zel/host/objectmodel/Validation.h"
