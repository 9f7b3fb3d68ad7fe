#pragma once

class AppRegistry;

// Gives the application the pages of the device media categories.
void registerMediaArea(AppRegistry &registry);
