// The process-wide ST4 guide port that works without an open camera: bound to the first listed
// camera with an ST4 port (driven as a plain USB device) or, failing that, to the HID guide
// accessory.
#pragma once

// Connect (non-zero flag): 1 when a port is bound (also when one already was), 0 when none was
// found. Disconnect (0): releases the port; 1.
int ST4PortConnect(int connect);
// A guide pulse: through a bound camera, the device's result; through the accessory, 1 when the
// report went out and 0 when not (also for a direction other than the four and stop, or a
// duration above 16 bits); nothing bound, 0.
int ST4PortGuide(unsigned direction, unsigned duration);
// The guide state: 1 while the port reports guiding, else 0 (also when nothing is bound).
int ST4PortState();
