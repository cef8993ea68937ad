// The views that plug into the shell: the program's, and the tours' that
// show the program as a user sees it.
#pragma once

class CDunmereApp;

// Registers every view's factory with the application's director.
void PlugViews(CDunmereApp& app);

// What the views need set up before the QApplication is made (the web
// navigator's engine shares its GL contexts).
void PrepareViews();
