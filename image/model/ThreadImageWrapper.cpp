/*
 * Hands out an image for concurrent reading: the creator, registered as a singleton, prepares the
 * image and returns a const wrapper that holds a pointer to it, not a copy.
 */
#include "image/model/ThreadImageWrapper.h"
#include "image/module/Image.h"
#include "image/module/SourceCheck.h"

#include "framework/Factory.h"

namespace Image {

namespace {

Twk::CSingletonHolder<CThreadImageWrapperCreator> creatorHolder;

} // namespace

TWK_REGISTER_SINGLETON( CThreadImageWrapperCreator, u"Image.ThreadImageWrapperCreator", creatorHolder );

Twk::CPtr<const IThreadImageWrapper> CThreadImageWrapperCreator::CreateThreadImageWrapper( IImage* image ) const
{
	class CThreadImageWrapperStub : public IThreadImageWrapper {
	public:
		explicit CThreadImageWrapperStub( IImage* image ) : image( image ) {}
		Twk::CPtr<IImage> GetImage() const override { return image; }

	private:
		const Twk::CPtr<IImage> image;
	};
	IMAGE_SOURCE_CHECK( "ThreadImageWrapper", image != nullptr );
	// Must follow the null check, since it dereferences image, and precede the wrapper, so that
	// nobody gets the image through it unprepared.
	image->PrepareForConcurrentReading();
	return Twk::CPtr<const IThreadImageWrapper>( new CThreadImageWrapperStub( image ) );
}

} // namespace Image
