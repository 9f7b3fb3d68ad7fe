#pragma once

// Resources compiled into a static library are registered only when asked for; start-up and
// tests call this once before touching ":/..." paths.
void tr_initResources();
