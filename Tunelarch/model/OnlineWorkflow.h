#pragma once

// What the model's online-search section declares with.
#include "model/OnlineLookups.h"
#include "model/OnlineWork.h"
#include "model/SearchControllers.h"

#include <QHash>
#include <QUuid>

#include <chrono>
#include <memory>
