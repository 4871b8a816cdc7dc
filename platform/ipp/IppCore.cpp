#include "platform/ipp/IppCore.h"

IppStatus ippInit()
{
	return ippStsNoErr;
}
