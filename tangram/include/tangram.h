// Everything a host of the map engine uses.
#pragma once

#include "tangram/map.h"
#include "tangram/map_projection.h"
#include "tangram/platform.h"
#include "tangram/scene_update.h"
#include "tangram/url_client.h"
#include "tangram/view.h"
