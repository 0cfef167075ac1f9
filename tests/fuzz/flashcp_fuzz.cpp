// flashcp's numbers as the 32-bit board reads them.
#include "fuzz_support.h"

#include "flash/flash_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *pucData, size_t ulSize)
{
    fuzz::ResetMachine();
    std::string strText(reinterpret_cast<const char *>(pucData), ulSize);
    FLASH_Number(strText.c_str());
    return 0;
}
