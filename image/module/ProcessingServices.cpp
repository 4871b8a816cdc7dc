/*
 * Keeps two process-wide objects whose locks live at file scope, outside the objects. One
 * remembers the status of a single ippInit call; the other holds a callback that is replaced and
 * run under one lock, so a replacement waits while another thread is inside the callback.
 */
#include "image/module/ProcessingServices.h"

#include "platform/ipp/IppCore.h"

#include "framework/Factory.h"

namespace Image {

namespace {

std::mutex ippInitLock;
std::recursive_mutex interruptLock;

Twk::CSingletonHolder<CIppInit> ippInitHolder;
Twk::CSingletonHolder<CImageProcessingInterrupt> interruptHolder;

} // namespace

TWK_REGISTER_SINGLETON( CIppInit, u"Image.IppInit", ippInitHolder );
TWK_REGISTER_SINGLETON( CImageProcessingInterrupt, u"Image.ImageProcessingInterrupt", interruptHolder );

int CIppInit::Initialize()
{
	std::lock_guard<std::mutex> guard( ippInitLock );
	if( !initialised ) {
		status = ippInit();
		// Set whatever the status, so a failed start is not tried again.
		initialised = true;
	}
	return status;
}

void CImageProcessingInterrupt::SetCallback( TCallback newCallback )
{
	std::lock_guard<std::recursive_mutex> guard( interruptLock );
	callback = newCallback;
}

bool CImageProcessingInterrupt::ShouldContinue()
{
	// The callback runs under the lock; it may ask again on this thread.
	std::lock_guard<std::recursive_mutex> guard( interruptLock );
	return callback == nullptr ? true : callback();
}

} // namespace Image
