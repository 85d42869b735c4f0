#pragma once

// Everything that finds and runs the media tools and reads or rewrites MP3s.
#include "media/Shell.h"
#include "media/Probes.h"
#include "media/Artwork.h"
#include "media/Commit.h"
