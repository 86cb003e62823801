#pragma once

// Creates the system property store; the runtime driver's entry does this.
bool CreatePropertyStore();
// Frees the store and its values; the runtime driver's unload does this.
void DeletePropertyStore();
// Forgets the registered notify records and that the file system started; likewise.
void ForgetNotifyRecords();
