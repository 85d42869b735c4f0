#pragma once

// The types the review workflow's part of TunelarchModel uses.
#include "model/ReviewAudit.h"
#include "model/ReviewFilterModel.h"
#include "model/ReviewPreviewPlayer.h"
#include "model/ReviewRules.h"
