/*
 * Forwards the peak and its reset to the locked image-memory account, and obtains the two engine
 * figures by passing small reader functions to the CNN module.
 */
#include "image/module/ImageMemoryUsage.h"
#include "image/module/ImageMemory.h"
#include "image/module/MathEngineStorage.h"

#include "platform/ml/MathEngine.h"

#include "framework/Factory.h"

namespace Image {

TWK_REGISTER_CLASS( CImageMemoryUsage, u"Image.ImageMemoryUsage" );

int64_t CImageMemoryUsage::GetPeakMemory()
{
	// Without the qualifier the name would find this method itself and recurse.
	return GarbageCollector::GetPeakMemory();
}

void CImageMemoryUsage::ResetPeakMemory()
{
	GarbageCollector::ResetPeakMemory();
}

int64_t CImageMemoryUsage::GetCnnEngineMemoryFigure()
{
	return Cnn::ReadMathEngine( []( const Orlix::IMathEngine& engine ) { return engine.GetPeakMemoryUsage(); } );
}

int64_t CImageMemoryUsage::GetCnnEngineSecondMemoryFigure()
{
	return Cnn::ReadMathEngine( []( const Orlix::IMathEngine& engine ) { return engine.GetMemoryInPools(); } );
}

} // namespace Image
