#pragma once

// Creates the system property store; the runtime driver's entry does this.
bool CreatePropertyStore();
