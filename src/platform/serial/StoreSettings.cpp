// SPDX-License-Identifier: MIT
#include "StoreSettings.h"

#include <exception>
#include <system_error>

#include "EComPort.h"
#include "IniProfile.h"

namespace beamlink {

// Every key goes to one IniProfile before a single Commit. Any exception from opening, writing or
// committing is rethrown as EComPort with StoreFailed and -1 in place of an OS error code.
void storeSettingsToIni(const PortSettings& settings, const std::string& section,
                        const std::string& path) {
    try {
        IniProfile ini(path);
        auto write = [&](const char* key, std::string_view value) {
            ini.WriteString(section, key, std::string(value));
        };
        write("Port", settings.Port);
        write("BaudRate", toText(settings.BaudRate));
        // CustomBaudRate is written only for the custom choice; for any other rate the key is not
        // written.
        if (settings.BaudRate == TBaudRate::brCustom) {
            write("CustomBaudRate", std::to_string(settings.CustomBaudRate));
        }
        write("StopBits", toText(settings.StopBits));
        write("DataBits", toText(settings.DataBits));
        write("Parity", toText(settings.Parity.Bits));
        write("FlowControl", toText(settings.FlowControl.summary()));
        ini.Commit();
    } catch (const std::system_error& error) {
        // The message stays fixed; the cause travels beside it for the error display.
        throw EComPort(ComError::StoreFailed, -1, error.code().message());
    } catch (const std::exception& error) {
        // Exceptions other than system_error pass their what() text on as the cause.
        throw EComPort(ComError::StoreFailed, -1, error.what());
    }
}

}  // namespace beamlink
