// The host objects of the object model: the registry that finds them by ObjectId, the persistent side of
// scenarios, models and containers, and one class per object kind with a State that tests read and change
// (state() copies it, change() changes it under the object's lock).
#pragma once

// One header per family of objects; this one gathers them for the includers of the whole object model.
#include "zelhost/EOMObject.h"
#include "zelhost/ExtendedObject.h"
#include "zelhost/ModelObjects.h"
#include "zelhost/NodeObjects.h"
#include "zelhost/PersistentObject.h"
#include "zelhost/ScenarioObjects.h"
#include "zelhost/TableObject.h"
