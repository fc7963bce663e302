#pragma once
// The layer entries of the player engine's services: a player asks its
// layer for a file (kiosk switches, reloads, the chase's reload) and reads
// and sets the layer's mode fade level from its own thread. The layer a
// player knows is the TnLayer of its deck's open descriptor.
void InstallLayerPlayerServices();
