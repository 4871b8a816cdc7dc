// Stand-in for the CNN module's model storage ("Tolvaren.Cnn.Storage"): a
// network on the process's math engine with its main source and sink layers
// and an image filler per image input, and the module's image filler
// ("Tolvaren.Cnn.ImageSourceBlobFiller"), which scales each pixel's channels.
// Every image kind goes in as brightness (0 black, 255 white): a gray image's
// 255 - level, a black-white image's 0 or 255, an RGB image's bytes, so that a
// network sees a page alike in every colour type.
// Records: version, the network, the main source and sink names, then each
// filler's source name and object record; the filler's: version, channels,
// scale, shift.
#include "image/model/ImageInfo.h"
#include "image/model/ImagesCreator.h"
#include "image/models/CnnStorage.h"

#include "platform/ml/Dnn.h"

#include "framework/Archive.h"
#include "framework/Factory.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace Tolvaren::Cnn {

namespace {

constexpr int StorageVersion = 0;
constexpr int FillerVersion = 0;

class CImageFiller : public Image::Cnn::IImageSourceBlobFiller, public Image::Cnn::IImageFillerSetup {
public:
	void SetFillParams( int newChannels, float newScale, float newShift ) override
	{
		TWK_ASSERT( newChannels == 1 || newChannels == 3 );
		TWK_ASSERT( std::isfinite( newScale ) && std::isfinite( newShift ) );
		channels = newChannels;
		scale = newScale;
		shift = newShift;
	}

	void DescribeBlob( Orlix::CBlobDesc& description, const Twk::CSize& imageSize, int objectCount ) const override
	{
		TWK_ASSERT( imageSize.cx >= 1 && imageSize.cy >= 1 && objectCount >= 1 );
		const int64_t size = static_cast<int64_t>( imageSize.cx ) * imageSize.cy * channels;
		if( imageSize.cx > Image::MaxImageSide || imageSize.cy > Image::MaxImageSide
			|| size > Orlix::CBlobDesc::MaxBlobSize / objectCount ) {
			Image::RaiseImageTooBig();
		}
		Orlix::CBlobDesc desc( Orlix::CT_Float );
		desc.SetDimSize( Orlix::BD_Batch, objectCount );
		desc.SetDimSize( Orlix::BD_Height, imageSize.cy );
		desc.SetDimSize( Orlix::BD_Width, imageSize.cx );
		desc.SetDimSize( Orlix::BD_Channels, channels );
		description = desc;
	}

	void FillObject( Image::IImage* image, int objectIndex, Orlix::CDnnBlob& blob ) const override
	{
		TWK_ASSERT( image != nullptr );
		const Twk::CPtr<Image::IImageInfo> info = image->GetImageInfo();
		const Orlix::CBlobDesc& desc = blob.GetDesc();
		TWK_ASSERT( desc.GetDataType() == Orlix::CT_Float );
		TWK_ASSERT( desc.Height() == info->GetHeight() && desc.Width() == info->GetWidth() );
		TWK_ASSERT( desc.Depth() == 1 && desc.Channels() == channels );
		TWK_ASSERT( objectIndex >= 0 && objectIndex < blob.GetObjectCount() );
		const int width = info->GetWidth();
		Twk::CArray<float> line( static_cast<size_t>( width ) * static_cast<size_t>( channels ) );
		float* object = blob.GetData() + objectIndex * blob.GetObjectSize();
		switch( image->GetColorType() ) {
			case Image::ICT_Gray:
				FillLines<Image::CGrayColor>( image, width, info->GetHeight(), line, object, blob );
				break;
			case Image::ICT_Color:
				FillLines<Image::CRGBColor>( image, width, info->GetHeight(), line, object, blob );
				break;
			case Image::ICT_BlackWhite:
				FillLines<Image::CRleStroke>( image, width, info->GetHeight(), line, object, blob );
				break;
			default:
				TWK_INTERNAL_ERROR( "the image filler takes black-white, gray and RGB images" );
		}
	}

	void Serialize( Twk::CArchive& archive ) override
	{
		archive.SerializeVersion( FillerVersion );
		if( archive.IsStoring() ) {
			archive.WriteCompact( static_cast<uint64_t>( channels ) );
			archive << scale << shift;
			return;
		}
		const uint64_t storedChannels = archive.ReadCompact( 3 );
		float storedScale = 0;
		float storedShift = 0;
		archive >> storedScale >> storedShift;
		if( ( storedChannels != 1 && storedChannels != 3 ) || !std::isfinite( storedScale ) || !std::isfinite( storedShift ) ) {
			archive.ThrowBadArchive();
		}
		channels = static_cast<int>( storedChannels );
		scale = storedScale;
		shift = storedShift;
	}

private:
	int channels = 3;
	float scale = 1.f / 255;
	float shift = 0;

	float Value( uint8_t brightness ) const { return brightness * scale + shift; }
	void Fill( float* out, int count, float value ) const
	{
		std::fill( out, out + static_cast<ptrdiff_t>( count ) * channels, value );
	}
	// Gray levels are ink densities: their brightness is 255 - level.
	void Convert( const Image::CGrayColor* pixels, int width, float* out ) const
	{
		for( int x = 0; x < width; x++ ) {
			Fill( out + static_cast<ptrdiff_t>( x ) * channels, 1, Value( static_cast<uint8_t>( 255 - pixels[x] ) ) );
		}
	}
	// Runs are black (0) on white (255).
	void Convert( const Image::CRleStroke* strokes, int width, float* out ) const
	{
		const float white = Value( 255 );
		const float black = Value( 0 );
		int x = 0;
		for( ; !Image::IsTerminator( *strokes ); strokes++ ) {
			Fill( out + static_cast<ptrdiff_t>( x ) * channels, strokes->Start - x, white );
			Fill( out + static_cast<ptrdiff_t>( strokes->Start ) * channels, strokes->End - strokes->Start, black );
			x = strokes->End;
		}
		Fill( out + static_cast<ptrdiff_t>( x ) * channels, width - x, white );
	}
	void Convert( const Image::CRGBColor* pixels, int width, float* out ) const
	{
		for( int x = 0; x < width; x++ ) {
			const Image::CRGBColor& pixel = pixels[x];
			if( channels == 1 ) {
				*out++ = Value( static_cast<uint8_t>( ( 9798 * pixel.Red + 19235 * pixel.Green + 3735 * pixel.Blue + 16384 ) >> 15 ) );
			} else {
				*out++ = Value( pixel.Red );
				*out++ = Value( pixel.Green );
				*out++ = Value( pixel.Blue );
			}
		}
	}
	template<class T>
	void FillLines( Image::IImage* image, int width, int height, Twk::CArray<float>& line, float* object, Orlix::CDnnBlob& blob ) const
	{
		const auto reader = Image::GetTypedImageReader<T>( image );
		for( int y = 0; y < height; y++ ) {
			Convert( reader->GetLine( y ), width, line.data() );
			reader->ReleaseLine( y );
			blob.GetMathEngine().DataExchange( object + static_cast<int64_t>( y ) * width * channels, line.data(), line.size() * sizeof( float ) );
		}
	}
};

class CStorage : public Image::Cnn::IStorage, public Image::Cnn::IStorageSetup {
public:
	CStorage() : memoryManager( Twk::GetCurrentMemoryManager() ) {}

	Orlix::CDnn* GetNetwork() const override { return network.Ptr(); }
	Orlix::IMathEngine& GetMathEngine() const override { return Network().GetMathEngine(); }
	Twk::IMemoryManager* GetMemoryManager() const override { return memoryManager; }
	Orlix::CSourceLayer* GetMainSourceLayer() const override { return GetSourceLayer( mainSource ); }
	Orlix::CSourceLayer* GetSourceLayer( const Twk::CString& name ) const override { return Layer<Orlix::CSourceLayer>( name ); }
	Orlix::CSinkLayer* GetMainSinkLayer() const override { return GetSinkLayer( mainSink ); }
	Orlix::CSinkLayer* GetSinkLayer( const Twk::CString& name ) const override { return Layer<Orlix::CSinkLayer>( name ); }
	Twk::CPtr<Twk::IObject> GetImageSourceBlobFiller( const Twk::CString& name ) const override
	{
		const auto found = fillers.find( name );
		return found == fillers.end() ? Twk::CPtr<Twk::IObject>() : Twk::CPtr<Twk::IObject>( found->second.Ptr() );
	}
	void GetSourceLayerNames( Twk::CArray<Twk::CString>& names ) const override { Network().GetSourceLayerNames( names ); }
	void GetSinkLayerNames( Twk::CArray<Twk::CString>& names ) const override { Network().GetSinkLayerNames( names ); }
	Twk::CCriticalSection& GetRunSection() const override { return runSection; }

	void SetNetwork( const Twk::CPtr<Orlix::CDnn>& newNetwork ) override
	{
		TWK_ASSERT( newNetwork != nullptr );
		network = newNetwork;
		fillers.clear();
		Twk::CArray<Twk::CString> names;
		network->GetSourceLayerNames( names );
		mainSource = names.empty() ? Twk::CString() : names[0];
		network->GetSinkLayerNames( names );
		mainSink = names.empty() ? Twk::CString() : names[0];
	}
	void SetMainLayers( const Twk::CString& sourceName, const Twk::CString& sinkName ) override
	{
		TWK_ASSERT( GetSourceLayer( sourceName ) != nullptr && GetSinkLayer( sinkName ) != nullptr );
		mainSource = sourceName;
		mainSink = sinkName;
	}
	void SetImageSourceBlobFiller( const Twk::CString& sourceName, Image::Cnn::IImageSourceBlobFiller* filler ) override
	{
		TWK_ASSERT( GetSourceLayer( sourceName ) != nullptr && filler != nullptr );
		fillers[sourceName] = filler;
	}

	void Serialize( Twk::CArchive& archive ) override
	{
		archive.SerializeVersion( StorageVersion );
		if( archive.IsStoring() ) {
			Network().Serialize( archive );
			archive << mainSource << mainSink;
			archive.WriteCompact( fillers.size() );
			for( const auto& [name, filler] : fillers ) {
				archive << name;
				archive.WriteObject( filler.Ptr() );
			}
			return;
		}
		const Twk::CPtr<Orlix::CDnn> loaded( new Orlix::CDnn( *Orlix::GetDefaultMathEngine() ) );
		loaded->Serialize( archive );
		network = loaded;
		archive >> mainSource >> mainSink;
		if( GetMainSourceLayer() == nullptr || GetMainSinkLayer() == nullptr ) {
			archive.ThrowBadArchive();
		}
		Twk::CArray<Twk::CString> sources;
		network->GetSourceLayerNames( sources );
		const uint64_t count = archive.ReadCompact( sources.size() );
		fillers.clear();
		for( uint64_t i = 0; i < count; i++ ) {
			Twk::CString name;
			archive >> name;
			if( GetSourceLayer( name ) == nullptr || fillers.count( name ) != 0 ) {
				archive.ThrowBadArchive();
			}
			const auto filler = archive.ReadObjectAs<Image::Cnn::IImageSourceBlobFiller>();
			if( filler == nullptr ) {
				archive.ThrowBadArchive();
			}
			fillers[name] = filler;
		}
	}

private:
	Twk::IMemoryManager* const memoryManager;
	Twk::CPtr<Orlix::CDnn> network;
	Twk::CString mainSource;
	Twk::CString mainSink;
	std::map<Twk::CString, Twk::CPtr<Image::Cnn::IImageSourceBlobFiller>> fillers;
	mutable Twk::CCriticalSection runSection;

	Orlix::CDnn& Network() const
	{
		if( network == nullptr ) {
			TWK_INTERNAL_ERROR( "the storage has no network" );
		}
		return *network;
	}
	template<class T>
	T* Layer( const Twk::CString& name ) const
	{
		return network == nullptr ? nullptr : dynamic_cast<T*>( network->GetLayer( name ).Ptr() );
	}
};

} // namespace

TWK_REGISTER_CLASS( CStorage, u"Tolvaren.Cnn.Storage" );
TWK_REGISTER_CLASS( CImageFiller, u"Tolvaren.Cnn.ImageSourceBlobFiller" );

} // namespace Tolvaren::Cnn
