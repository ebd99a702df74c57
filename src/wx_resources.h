// The embedded resource bundle: the ribbon bitmaps, the application icon and the XRC
// document naming them, generated from assets/res_resources.xrc by wxrc at build time.
#pragma once

// Registers the bundle in the in-memory file system and loads the XRC document.
// Call once, after the PNG handler and the XRC handlers are installed.
void InitXmlResource();
