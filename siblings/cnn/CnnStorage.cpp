// Stand-in for the CNN module's model storage ("Tolvaren.Cnn.Storage"): a
// network on the process's math engine with its main source and sink layers,
// an image filler per image input and key-value metaparameters, and the
// module's image filler ("Tolvaren.Cnn.ImageSourceBlobFiller"), which scales
// each pixel's channels, at the image's own size or resampled to a target
// size. Every image kind goes in as brightness (0 black, 255 white): a gray
// image's 255 - level, a black-white image's 0 or 255, an RGB image's bytes,
// so that a network sees a page alike in every colour type.
// Records: version, the network, the main source and sink names, each
// filler's source name and object record, then (from version 1) the count of
// metaparameters and each key and value; the filler's: version, channels,
// scale, shift, then (from version 1) the target width and height.
#include "image/model/ImageInfo.h"
#include "image/model/ImagesCreator.h"
#include "image/models/CnnStorage.h"

#include "platform/ml/Dnn.h"

#include "framework/Archive.h"
#include "framework/Factory.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <map>

namespace Tolvaren::Cnn {

namespace {

// The number SerializeVersion puts into a stored record. Loading reads metaparameters only from
// version 1 up, so another field needs a higher number and its own version test on the reading
// side.
constexpr int StorageVersion = 1;
constexpr int FillerVersion = 1;

// The map is const: SetMetaparams and loading build another object and swap the pointer, so a
// caller still holding the earlier object sees its pairs unchanged.
class CKeyValueMetaparams : public Image::Cnn::IKeyValueMetaparams {
public:
	explicit CKeyValueMetaparams( std::map<Twk::CString, Twk::CString> values ) : values( std::move( values ) ) {}

	// A missing key gives false and leaves value untouched, so a caller may preset a default
	// there.
	bool GetValue( const Twk::CString& key, Twk::CString& value ) const override
	{
		const auto found = values.find( key );
		if( found == values.end() ) {
			return false;
		}
		value = found->second;
		return true;
	}

	const std::map<Twk::CString, Twk::CString>& Values() const { return values; }

private:
	const std::map<Twk::CString, Twk::CString> values;
};

// DescribeBlob shapes a blob for a batch and FillObject then writes one image into one object of
// it. Both work out the size by the same rule from the target size and channels, so the settings
// must not change between the two calls, or the asserts in FillObject fail.
class CImageFiller : public Image::Cnn::IImageSourceBlobFiller, public Image::Cnn::IImageFillerSetup {
public:
	// An element is brightness * scale + shift. The default scale of 1/255 and shift of 0 map
	// 0..255 to 0..1; a scale of 2/255 with a shift of -1 would map it to -1..1.
	void SetFillParams( int newChannels, float newScale, float newShift ) override
	{
		TWK_ASSERT( newChannels == 1 || newChannels == 3 );
		TWK_ASSERT( std::isfinite( newScale ) && std::isfinite( newShift ) );
		channels = newChannels;
		scale = newScale;
		shift = newShift;
	}
	void SetTargetSize( const Twk::CSize& size ) override
	{
		TWK_ASSERT( IsTargetSize( size ) );
		targetSize = size;
	}

	// For a 640 x 480 image at its own size, 3 channels and 2 objects, one object has 640 * 480 *
	// 3 = 921600 elements and the blob becomes batch 2, height 480, width 640, channels 3.
	void DescribeBlob( Orlix::CBlobDesc& description, const Twk::CSize& imageSize, int objectCount ) const override
	{
		TWK_ASSERT( imageSize.cx >= 1 && imageSize.cy >= 1 && objectCount >= 1 );
		const Twk::CSize blobSize = Resampled() ? targetSize : imageSize;
		const int64_t size = static_cast<int64_t>( blobSize.cx ) * blobSize.cy * channels;
		// The limit is divided by objectCount rather than the size multiplied by it, so the test
		// cannot overflow; the assert above rules out a count of zero.
		if( blobSize.cx > Image::MaxImageSide || blobSize.cy > Image::MaxImageSide
			|| size > Orlix::CBlobDesc::MaxBlobSize / objectCount ) {
			Image::RaiseImageTooBig();
		}
		Orlix::CBlobDesc desc( Orlix::CT_Float );
		desc.SetDimSize( Orlix::BD_Batch, objectCount );
		desc.SetDimSize( Orlix::BD_Height, blobSize.cy );
		desc.SetDimSize( Orlix::BD_Width, blobSize.cx );
		desc.SetDimSize( Orlix::BD_Channels, channels );
		// Assigned last, so the caller's description stays as it was when the size is refused.
		description = desc;
	}

	void FillObject( Image::IImage* image, int objectIndex, Orlix::CDnnBlob& blob ) const override
	{
		TWK_ASSERT( image != nullptr );
		const Twk::CPtr<Image::IImageInfo> info = image->GetImageInfo();
		const Orlix::CBlobDesc& desc = blob.GetDesc();
		TWK_ASSERT( desc.GetDataType() == Orlix::CT_Float );
		const Twk::CSize blobSize = Resampled() ? targetSize : Twk::CSize( info->GetWidth(), info->GetHeight() );
		TWK_ASSERT( desc.Height() == blobSize.cy && desc.Width() == blobSize.cx );
		TWK_ASSERT( desc.Depth() == 1 && desc.Channels() == channels );
		TWK_ASSERT( objectIndex >= 0 && objectIndex < blob.GetObjectCount() );
		// The address of this image's own slice of the batch; the other objects stay untouched. It
		// is only passed on to the engine's DataExchange, not written through here.
		float* object = blob.GetData() + objectIndex * blob.GetObjectSize();
		if( Resampled() ) {
			FillResampled( image, object, blob );
			return;
		}
		const int width = info->GetWidth();
		// One buffer serves all lines: ConvertLines fills it for line y and the last callback
		// copies it into the blob before line y + 1 overwrites it.
		Twk::CArray<float> line( static_cast<size_t>( width ) * static_cast<size_t>( channels ) );
		ConvertLines(
			image, [&]( int ) { return line.data(); }, [this]( uint8_t brightness ) { return Value( brightness ); },
			[&]( int y ) { DataExchange( blob, object, y, width, line ); } );
	}

	// Loading reads into locals and assigns the members only after the checks, so a refused record
	// leaves the filler as it was. Reads must keep the order of the writes.
	void Serialize( Twk::CArchive& archive ) override
	{
		const int version = archive.SerializeVersion( FillerVersion );
		if( archive.IsStoring() ) {
			archive.WriteCompact( static_cast<uint64_t>( channels ) );
			archive << scale << shift;
			archive.WriteCompact( static_cast<uint64_t>( targetSize.cx ) );
			archive.WriteCompact( static_cast<uint64_t>( targetSize.cy ) );
			return;
		}
		const uint64_t storedChannels = archive.ReadCompact( 3 );
		float storedScale = 0;
		float storedShift = 0;
		archive >> storedScale >> storedShift;
		Twk::CSize storedSize;
		// A version 0 record holds no target size; storedSize then stays 0 x 0, which means each
		// image's own size.
		if( version >= 1 ) {
			storedSize.cx = static_cast<int>( archive.ReadCompact( Image::MaxImageSide ) );
			storedSize.cy = static_cast<int>( archive.ReadCompact( Image::MaxImageSide ) );
		}
		// The read limits alone would still let through 0 or 2 channels, or a target with only one
		// side set, such as 300 x 0.
		if( ( storedChannels != 1 && storedChannels != 3 ) || !std::isfinite( storedScale ) || !std::isfinite( storedShift )
			|| !IsTargetSize( storedSize ) ) {
			archive.ThrowBadArchive();
		}
		channels = static_cast<int>( storedChannels );
		scale = storedScale;
		shift = storedShift;
		targetSize = storedSize;
	}

private:
	int channels = 3;
	float scale = 1.f / 255;
	float shift = 0;
	// 0 x 0: each image's own size.
	Twk::CSize targetSize;

	// Either both sides are zero or both lie in 1..MaxImageSide. A size with a single zero side is
	// refused, since Resampled() would take it for a real target.
	static bool IsTargetSize( const Twk::CSize& size )
	{
		const auto side = []( int value ) { return value >= 1 && value <= Image::MaxImageSide; };
		return size == Twk::CSize() || ( side( size.cx ) && side( size.cy ) );
	}
	bool Resampled() const { return targetSize != Twk::CSize(); }

	float Value( uint8_t brightness ) const { return brightness * scale + shift; }
	// The count is in pixels, and each takes channels elements, so out must have room for count *
	// channels. A count of zero writes nothing.
	template<class TOut>
	void Fill( TOut* out, int count, TOut value ) const
	{
		std::fill( out, out + static_cast<ptrdiff_t>( count ) * channels, value );
	}
	// Each pixel's brightness channels through value (bytes to the output's
	// element). Gray levels are ink densities: their brightness is 255 - level.
	template<class TOut, class TValue>
	void Convert( const Image::CGrayColor* pixels, int width, TOut* out, const TValue& value ) const
	{
		for( int x = 0; x < width; x++ ) {
			// Fill repeats the one brightness in each channel, so with 3 channels a gray pixel
			// gives three equal values. Level 255, full ink, becomes brightness 0.
			Fill( out + static_cast<ptrdiff_t>( x ) * channels, 1, value( static_cast<uint8_t>( 255 - pixels[x] ) ) );
		}
	}
	// Runs are black (0) on white (255).
	template<class TOut, class TValue>
	void Convert( const Image::CRleStroke* strokes, int width, TOut* out, const TValue& value ) const
	{
		const TOut white = value( 255 );
		const TOut black = value( 0 );
		// The end of the previous run, where the next white gap starts. With width 10 and one
		// stroke 3..5, pixels 0-2 become white, 3-4 black and 5-9 white. The strokes must
		// therefore come in ascending order within the width.
		int x = 0;
		for( ; !Image::IsTerminator( *strokes ); strokes++ ) {
			Fill( out + static_cast<ptrdiff_t>( x ) * channels, strokes->Start - x, white );
			Fill( out + static_cast<ptrdiff_t>( strokes->Start ) * channels, strokes->End - strokes->Start, black );
			x = strokes->End;
		}
		// The white rest after the last run. On a blank line the terminator comes first, x is
		// still 0 and this fills the whole width.
		Fill( out + static_cast<ptrdiff_t>( x ) * channels, width - x, white );
	}
	template<class TOut, class TValue>
	void Convert( const Image::CRGBColor* pixels, int width, TOut* out, const TValue& value ) const
	{
		for( int x = 0; x < width; x++ ) {
			const Image::CRGBColor& pixel = pixels[x];
			// The weights add up to 32768, which the shift by 15 divides out, and 16384 rounds to
			// nearest. White gives exactly 255, so the cast cannot wrap; pure red gives 76.
			if( channels == 1 ) {
				*out++ = value( static_cast<uint8_t>( ( 9798 * pixel.Red + 19235 * pixel.Green + 3735 * pixel.Blue + 16384 ) >> 15 ) );
			} else {
				*out++ = value( pixel.Red );
				*out++ = value( pixel.Green );
				*out++ = value( pixel.Blue );
			}
		}
	}
	// Every line of the image converted through value into lineOf( y ), then
	// handed to done( y ).
	template<class TLineOf, class TValue, class TDone>
	void ConvertLines( Image::IImage* image, const TLineOf& lineOf, const TValue& value, const TDone& done ) const
	{
		// The explicit template argument selects the reader's line type, and through it the
		// Convert overload that understands that line.
		switch( image->GetColorType() ) {
			case Image::ICT_Gray:
				ConvertLines<Image::CGrayColor>( image, lineOf, value, done );
				break;
			case Image::ICT_Color:
				ConvertLines<Image::CRGBColor>( image, lineOf, value, done );
				break;
			case Image::ICT_BlackWhite:
				ConvertLines<Image::CRleStroke>( image, lineOf, value, done );
				break;
			default:
				TWK_INTERNAL_ERROR( "the image filler takes black-white, gray and RGB images" );
		}
	}
	// The reader's line is released before done( y ) runs, so done may use only the converted
	// output, not the source pixels.
	template<class T, class TLineOf, class TValue, class TDone>
	void ConvertLines( Image::IImage* image, const TLineOf& lineOf, const TValue& value, const TDone& done ) const
	{
		const Twk::CPtr<Image::IImageInfo> info = image->GetImageInfo();
		const auto reader = Image::GetTypedImageReader<T>( image );
		for( int y = 0; y < info->GetHeight(); y++ ) {
			Convert( reader->GetLine( y ), info->GetWidth(), lineOf( y ), value );
			reader->ReleaseLine( y );
			done( y );
		}
	}
	void DataExchange( Orlix::CDnnBlob& blob, float* object, int y, int width, const Twk::CArray<float>& line ) const
	{
		blob.GetMathEngine().DataExchange( object + static_cast<int64_t>( y ) * width * channels, line.data(), line.size() * sizeof( float ) );
	}
	// The brightness bytes at the image's size, resampled to the target
	// (area averaging where no side grows, bilinear otherwise), then scaled
	// and shifted.
	void FillResampled( Image::IImage* image, float* object, Orlix::CDnnBlob& blob ) const
	{
		const Twk::CPtr<Image::IImageInfo> info = image->GetImageInfo();
		const int width = info->GetWidth();
		const int height = info->GetHeight();
		// OpenCV takes rows before columns here, but width before height in cv::Size below. The
		// image's lines are converted straight into the matrix rows, so no second copy is made.
		cv::Mat bytes( height, width, CV_8UC( channels ) );
		ConvertLines(
			image, [&]( int y ) { return bytes.ptr<uint8_t>( y ); }, []( uint8_t brightness ) { return brightness; }, []( int ) {} );
		cv::Mat resampled;
		// One growing side is enough for bilinear: 1000 x 500 to 500 x 600 shrinks in width but
		// grows in height, so it is not area averaged.
		const bool grows = targetSize.cx > width || targetSize.cy > height;
		cv::resize( bytes, resampled, cv::Size( targetSize.cx, targetSize.cy ), 0, 0, grows ? cv::INTER_LINEAR : cv::INTER_AREA );
		Twk::CArray<float> line( static_cast<size_t>( targetSize.cx ) * static_cast<size_t>( channels ) );
		for( int y = 0; y < targetSize.cy; y++ ) {
			const uint8_t* in = resampled.ptr<uint8_t>( y );
			// Scaling comes after resampling, so interpolated values are already rounded to whole
			// brightness levels. The size of line is one resampled row, targetSize.cx * channels.
			std::transform( in, in + line.size(), line.begin(), [this]( uint8_t v ) { return Value( v ); } );
			DataExchange( blob, object, y, targetSize.cx, line );
		}
	}
};

// Main layers and fillers are kept by layer name and looked up in the current network, so
// SetNetwork has to come before SetMainLayers and SetImageSourceBlobFiller, which refuse names the
// network lacks.
class CStorage : public Image::Cnn::IStorage, public Image::Cnn::IStorageSetup {
public:
	// Keeps the memory manager that is current at construction, whichever one is current when it
	// is asked for later.
	CStorage() : memoryManager( Twk::GetCurrentMemoryManager() ) {}

	Orlix::CDnn* GetNetwork() const override { return network.Ptr(); }
	Orlix::IMathEngine& GetMathEngine() const override { return Network().GetMathEngine(); }
	Twk::IMemoryManager* GetMemoryManager() const override { return memoryManager; }
	Orlix::CSourceLayer* GetMainSourceLayer() const override { return GetSourceLayer( mainSource ); }
	Orlix::CSourceLayer* GetSourceLayer( const Twk::CString& name ) const override { return Layer<Orlix::CSourceLayer>( name ); }
	Orlix::CSinkLayer* GetMainSinkLayer() const override { return GetSinkLayer( mainSink ); }
	Orlix::CSinkLayer* GetSinkLayer( const Twk::CString& name ) const override { return Layer<Orlix::CSinkLayer>( name ); }
	// Gives null for a source without a filler.
	Twk::CPtr<Twk::IObject> GetImageSourceBlobFiller( const Twk::CString& name ) const override
	{
		const auto found = fillers.find( name );
		return found == fillers.end() ? Twk::CPtr<Twk::IObject>() : Twk::CPtr<Twk::IObject>( found->second.Ptr() );
	}
	void GetSourceLayerNames( Twk::CArray<Twk::CString>& names ) const override { Network().GetSourceLayerNames( names ); }
	void GetSinkLayerNames( Twk::CArray<Twk::CString>& names ) const override { Network().GetSinkLayerNames( names ); }
	Twk::CCriticalSection& GetRunSection() const override { return runSection; }
	Twk::CPtr<Twk::IObject> GetMetaparams() const override { return Twk::CPtr<Twk::IObject>( metaparams.Ptr() ); }

	// Fillers are dropped because their keys name sources of the previous network. The first
	// source and sink become the main ones until SetMainLayers chooses others, or the names stay
	// empty if there are none. Metaparameters are kept.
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
		// Setting a filler again for the same source replaces the earlier one.
		fillers[sourceName] = filler;
	}
	void SetMetaparams( const Image::Cnn::CKeyValuePairs& pairs ) override
	{
		std::map<Twk::CString, Twk::CString> values;
		for( const auto& [key, value] : pairs ) {
			TWK_ASSERT( values.emplace( key, value ).second );
		}
		// No pairs at all clear the metaparameters, so GetMetaparams gives null rather than an
		// empty object.
		metaparams = values.empty() ? nullptr : new CKeyValueMetaparams( std::move( values ) );
	}

	void Serialize( Twk::CArchive& archive ) override
	{
		const int version = archive.SerializeVersion( StorageVersion );
		if( archive.IsStoring() ) {
			// Network() raises an internal error when none is set, so an empty storage cannot be
			// stored.
			Network().Serialize( archive );
			archive << mainSource << mainSink;
			archive.WriteCompact( fillers.size() );
			for( const auto& [name, filler] : fillers ) {
				archive << name;
				archive.WriteObject( filler.Ptr() );
			}
			archive.WriteCompact( metaparams == nullptr ? 0 : metaparams->Values().size() );
			if( metaparams != nullptr ) {
				for( const auto& [key, value] : metaparams->Values() ) {
					archive << key << value;
				}
			}
			return;
		}
		// A loaded network runs on the process's default engine, whatever engine it ran on when it
		// was stored.
		const Twk::CPtr<Orlix::CDnn> loaded( new Orlix::CDnn( *Orlix::GetDefaultMathEngine() ) );
		loaded->Serialize( archive );
		// Assigned before the names are read, since the layer checks below look them up in this
		// network.
		network = loaded;
		archive >> mainSource >> mainSink;
		if( GetMainSourceLayer() == nullptr || GetMainSinkLayer() == nullptr ) {
			archive.ThrowBadArchive();
		}
		Twk::CArray<Twk::CString> sources;
		network->GetSourceLayerNames( sources );
		// Each filler needs a source of its own, so there can be no more of them than sources.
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
		// Cleared before the version test, so that loading a version 0 record does not keep pairs
		// from earlier use.
		metaparams = nullptr;
		if( version >= 1 ) {
			// Each pair takes at least its two lengths.
			const uint64_t pairs = archive.ReadCompact();
			archive.CheckCount( pairs, 2 );
			std::map<Twk::CString, Twk::CString> values;
			for( uint64_t i = 0; i < pairs; i++ ) {
				Twk::CString key;
				Twk::CString value;
				archive >> key >> value;
				if( !values.emplace( std::move( key ), std::move( value ) ).second ) {
					archive.ThrowBadArchive();
				}
			}
			// Keeps the rule of SetMetaparams that no pairs means null; storing writes a count of
			// 0 for it.
			if( !values.empty() ) {
				metaparams = new CKeyValueMetaparams( std::move( values ) );
			}
		}
	}

private:
	Twk::IMemoryManager* const memoryManager;
	Twk::CPtr<Orlix::CDnn> network;
	Twk::CString mainSource;
	Twk::CString mainSink;
	std::map<Twk::CString, Twk::CPtr<Image::Cnn::IImageSourceBlobFiller>> fillers;
	// Mutable so that the const getter can hand it out for locking; no method of this class enters
	// it.
	mutable Twk::CCriticalSection runSection;
	Twk::CPtr<CKeyValueMetaparams> metaparams;

	// For callers that cannot go on without a network. Layer() below gives null in that case
	// instead.
	Orlix::CDnn& Network() const
	{
		if( network == nullptr ) {
			TWK_INTERNAL_ERROR( "the storage has no network" );
		}
		return *network;
	}
	// Null without a network and also when the named layer is of another type, so the setters and
	// Serialize can use the getters as tests that a name fits.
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
