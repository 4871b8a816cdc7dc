// Opening of a single file as a document (the old single-file form, else a
// document TIFF), the page image of such a file, the converters-entry check
// and the folder writing that the conversions of older forms share.
#include "image/document/ImageDocumentImpl.h"
#include "image/document/LegacyDocuments.h"
#include "image/module/Image.h"
#include "image/module/ImageMemory.h"
#include "image/module/StaticTables.h"
#include "image/transform/CoordinatesConverter.h"

#include "framework/Archive.h"
#include "framework/Errors.h"
#include "framework/File.h"
#include "framework/FileSystem.h"
#include "framework/Memory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Image {

namespace {

// Bits of the open flags, in the layout of the create-document mode's
// attribute word, that choose how the converted document stores its pages.
constexpr uint32_t OpenWholeColorComponent = 1u << 19;
constexpr uint32_t OpenHalvedChroma = 1u << 26;
constexpr uint32_t OpenCompressedComponents = 1u << 27;
constexpr uint32_t OpenTiffBlackWhitePage = 1u << 29;

} // namespace

bool CImageDocumentImpl::OpenLegacyFile( const Twk::CUnicodeString& filePath, const Twk::CUnicodeString& folderName, uint32_t flags )
{
	TWK_ASSERT( !open );
	bool generated = false;
	const Twk::CUnicodeString folder = MakeTemporaryPath( folderName, generated );
	BindFolder( folder, generated );
	CDocumentFolderLock lock( folderMutex );
	const bool compressed = ( flags & OpenCompressedComponents ) != 0;
	const bool tiffBlackWhite = ( flags & OpenTiffBlackWhitePage ) != 0;
	const bool halved = ( flags & OpenHalvedChroma ) != 0;
	const bool whole = ( flags & OpenWholeColorComponent ) != 0;
	if( !OpenSingleFileDocument( filePath, compressed, tiffBlackWhite, halved, whole )
		&& !OpenTiffDocument( filePath, compressed, tiffBlackWhite, halved, whole ) )
	{
		return false;
	}
	MarkOpen();
	TWK_ASSERT( IsConsistent() );
	lock.Release();
	return true;
}

uint32_t LegacyStorageBits( bool compressedComponents, bool tiffBlackWhitePage, bool halvedChroma, bool wholeColorComponent )
{
	return ( compressedComponents ? uint32_t{ DPB_CompressedComponents } : 0 ) | ( tiffBlackWhitePage ? uint32_t{ DPB_TiffBlackWhitePage } : 0 )
		| ( halvedChroma ? uint32_t{ DPB_HalvedChroma } : 0 ) | ( wholeColorComponent ? uint32_t{ DPB_WholeColorComponent } : 0 );
}

bool IsRegularDocumentFile( const Twk::CUnicodeString& path )
{
	const Twk::CDescriptorGuard file( ::open( path.ToUtf8().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC ) );
	struct stat info;
	return file.Get() >= 0 && ::fstat( file.Get(), &info ) == 0 && S_ISREG( info.st_mode );
}

void LoadDocumentPageImage( Twk::CPtr<IImage>& image, const Twk::CUnicodeString& path )
{
	ReadLegacyDocumentPageImage( image, path );
	if( image == nullptr ) {
		ReadTiffDocumentPageImage( image, path );
	}
}

void CImageDocumentImpl::ReadCoordinateConverters( const Twk::CUnicodeString& folder )
{
	const Twk::CMemoryManagerSwitcher onImageHeap( &ImageHeap() );
	const Twk::CPtr<CDocumentCoordinateConverters> read( new CDocumentCoordinateConverters );
	Twk::CFile file;
	OpenEntryFile( file, Twk::FileSystem::Merge( folder, ConvertersEntryName ) );
	Twk::CArchive archive( file, Twk::CArchive::load );
	read->Serialize( archive );
}

void CImageDocumentImpl::WriteConvertedFolder( IImage* colorPage, IImage* blackWhitePage, IImage* previewPage )
{
	WriteNewDocument( [&] {
		StoreProperties( true );
		StoreMetadata( true );
		StoreConverters( true );
		StoreConvertedPages( colorPage, blackWhitePage, previewPage );
		// A folder becomes a document with its parameters: a conversion cut
		// short leaves none.
		StoreParameters( true );
	} );
	AttachPropertiesToPageImages();
	AttachMetadataToPageImages();
}

void CImageDocumentImpl::StoreConvertedPages( IImage* colorPage, IImage* blackWhitePage, IImage* previewPage )
{
	if( colorPage != nullptr ) {
		StoreColorImage( colorPage, true );
	}
	StoreBlackWhitePage( blackWhitePage, true );
	if( previewPage != nullptr ) {
		StorePreview( previewPage, true );
	}
}

} // namespace Image
