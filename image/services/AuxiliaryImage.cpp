// The auxiliary image: its transformations through the named transformers and
// its archive record.
#include "image/services/AuxiliaryImage.h"

#include "image/codec/ImageSerializationTools.h"
#include "image/model/ImageInfo.h"
#include "image/module/Image.h"
#include "image/module/Module.h"
#include "image/transform/Algorithm.h"
#include "image/transform/RotationalImageTransformer.h"
#include "image/transform/StretchTransformer.h"
#include "image/transform/TransformerHelpers.h"

#include "framework/Archive.h"
#include "framework/Errors.h"
#include "framework/Factory.h"

namespace Image {

namespace {

constexpr const char* Source = "AuxiliaryImage";
constexpr int RecordVersion = 0;
// Limits the mode both when storing and when loading, since the value goes to the serialization
// tools as the compression.
constexpr uint32_t MaxMode = 1;

} // namespace

CAuxiliaryImage::CAuxiliaryImage() = default;

CAuxiliaryImage::CAuxiliaryImage( IImage* image, uint32_t mode, const CBlankImageColor& fill ) : image( image ), mode( mode ), fill( fill )
{
	if( image == nullptr ) {
		Twk::GenerateInternalError( Source, __LINE__, "an auxiliary image needs an image" );
	}
}

CAuxiliaryImage::~CAuxiliaryImage() = default;

// The caller passes its own line so that the error points at the operation that needed the image.
// The returned pointer is borrowed and stays valid only while this object, or another holder,
// keeps the image.
IImage* CAuxiliaryImage::RequiredImage( int line ) const
{
	if( image == nullptr ) {
		Twk::GenerateInternalError( Source, line, "the auxiliary image has no image: it was never loaded" );
	}
	return image.Ptr();
}

// Last step of each transformation. The constructor refuses null, so a transformer that gives no
// image fails here and not at a later use.
Twk::CPtr<IAuxiliaryData> CAuxiliaryImage::WithImage( IImage* transformed ) const
{
	return Twk::CPtr<IAuxiliaryData>( new CAuxiliaryImage( transformed, mode, fill ) );
}

bool CAuxiliaryImage::HasSize( const Twk::CSize& size ) const
{
	// Compares pixel dimensions only; a differing resolution does not matter.
	const Twk::CPtr<IImageInfo> info = RequiredImage( __LINE__ )->GetImageInfo();
	return info->GetWidth() == size.cx && info->GetHeight() == size.cy;
}

Twk::CPtr<IAuxiliaryData> CAuxiliaryImage::CreateStretched( const Twk::CSize& size, int resolution ) const
{
	IImage* source = RequiredImage( __LINE__ );
	return WithImage( StretchImageToSize( source, size, resolution, resolution, 0, nullptr ).Ptr() );
}

Twk::CPtr<IAuxiliaryData> CAuxiliaryImage::CreateRotated( const Twk::rational& angle ) const
{
	IImage* source = RequiredImage( __LINE__ );
	const Twk::CPtr<IImageRotationParams> params = CreateObject<IImageRotationParams>( u"Image.RotationParams" );
	params->SetAngle( angle );
	// The stored fill is used here, so pixels uncovered by repeated rotations keep one colour.
	params->SetFillParams( fill );
	params->SetFillBorders( true );
	const Twk::CPtr<IAlgorithm> algorithm = CreateAlgorithm( u"Image.RotationalImageTransformer", params.Ptr() );
	return WithImage( ApplyAlgorithm( source, algorithm.Ptr(), nullptr ).Ptr() );
}

Twk::CPtr<IAuxiliaryData> CAuxiliaryImage::CreateMirrored( int mirrorKind ) const
{
	return WithImage( MirrorImage( RequiredImage( __LINE__ ), mirrorKind, nullptr ).Ptr() );
}

Twk::CPtr<IAuxiliaryData> CAuxiliaryImage::CreateInverted() const
{
	// Only the pixels are inverted. The fill passes through WithImage unchanged, so a later cut or
	// rotation still paints the original fill colour.
	return WithImage( InvertImage( RequiredImage( __LINE__ ), nullptr, nullptr ).Ptr() );
}

Twk::CPtr<IAuxiliaryData> CAuxiliaryImage::CreateCut( IRegion* region ) const
{
	return WithImage( Cut( RequiredImage( __LINE__ ), region, fill, nullptr ).Ptr() );
}

Twk::CPtr<IImage> CAuxiliaryImage::GetImage() const
{
	// Hands out the held image itself, not a copy, so writing to it would change this object too.
	return Twk::CPtr<IImage>( RequiredImage( __LINE__ ) );
}

void CAuxiliaryImage::Serialize( Twk::CArchive& archive )
{
	if( archive.IsStoring() ) {
		// Checked before anything is written; the tools refuse other modes.
		IImage* stored = RequiredImage( __LINE__ );
		if( mode > MaxMode ) {
			Twk::GenerateInternalError( Source, __LINE__, "an auxiliary image is stored with mode 0 or 1" );
		}
		archive.SerializeVersion( RecordVersion );
		archive << mode;
		SerializeColor( archive, fill );
		GetImageSerializationTools()->StoreImage( stored, archive, mode, false );
		return;
	}
	// Every field is read before any changes.
	archive.SerializeVersion( RecordVersion );
	// Locals are read in the order of storing: version, mode, fill, image. Changing the order on
	// one side makes existing records unreadable.
	uint32_t loadedMode = 0;
	archive >> loadedMode;
	// A mode of 2 in a record is bad data and raises the archive's error, while the same value on
	// storing is an internal error.
	if( loadedMode > MaxMode ) {
		archive.ThrowBadArchive();
	}
	CBlankImageColor loadedFill;
	SerializeColor( archive, loadedFill );
	const Twk::CPtr<IImage> loadedImage = GetImageSerializationTools()->LoadImage( archive );
	// Reached only when every read succeeded; an exception from LoadImage leaves the previous
	// mode, fill and image together.
	mode = loadedMode;
	fill = loadedFill;
	image = loadedImage;
}

TWK_REGISTER_CLASS( CAuxiliaryImage, u"Image.AuxiliaryImage" );

} // namespace Image
