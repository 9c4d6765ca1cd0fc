// The engine's section-type registry, installed before any script is read.
#pragma once

void registry_install();
