// Captures of what the device sends, for tessaly-replay: with "Capture Enable"
// on, the serial reader keeps every byte it receives and the USB link every
// byte it delivers, each in a file beside the log, appended run after run
// with a break byte between two runs.
#include "app/form1.h"
#include "app/settings.h"

namespace tessaly {

void TForm1::StartCaptures() {
    UsbCapture.Close();
    if (ReadStored(*RegTools, stored::CaptureEnable) == 0)
        return;
    const std::string serial = Log.BesideLog(kSerialCaptureSuffix);
    const std::string usb = Log.BesideLog(kUsbCaptureSuffix);
    SerialReader->setDebugFile(serial);
    // What the capture has to tell comes with the next block or its closing.
    UsbCapture.OnNote = [this](const std::string& line) { Log.WriteLine(line); };
    if (!SerialReader->DebugFile().empty())
        Log.WriteLine("Serial capture in " + serial);
    if (UsbCapture.Open(usb)) {
        Log.WriteLine("USB capture in " + usb);
        // A replay must not join a line an earlier run left unfinished to
        // this run's first one.
        if (UsbCapture.ContinuesEarlierRun())
            UsbCapture.Append(std::string(1, TKivoUSB::kBreakByte));
    } else
        Log.WriteLine("USB capture not kept: cannot open " + usb + ": " + UsbCapture.Error());
}

} // namespace tessaly
