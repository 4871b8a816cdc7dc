/*
 * Turns paths, page images and archives into documents, and answers what kind of document a path
 * holds. Where a path may be a folder or a file, the directory test comes first: a directory goes
 * to CImageDocumentImpl::OpenFolder, a file to the legacy, TIFF or image-format code. Opening,
 * creating from images and loading each fill a fresh CImageDocumentImpl and hand it out as the
 * interface only once that has succeeded. A document that cannot be opened is raised with its
 * path, while GetDocumentFileType answers DFT_None. No state is kept between calls.
 */
#include "image/services/FacadeDocuments.h"

#include "image/document/CreateDocumentMode.h"
#include "image/document/ImageDocumentImpl.h"
#include "image/document/LegacyDocuments.h"
#include "image/model/ImageInfo.h"
#include "image/module/ErrorIds.h"
#include "image/module/FileFormats.h"
#include "image/module/ImageFileFormat.h"
#include "image/regions/RegionImpl.h"

#include "framework/Archive.h"
#include "framework/Errors.h"
#include "framework/Factory.h"
#include "framework/File.h"
#include "framework/FileSystem.h"

#include <sys/stat.h>

namespace Image {

namespace {

// The attribute promises that GenerateCheck leaves by an exception, so callers need no return
// after it; a GenerateCheck that came back here would be undefined behaviour.
[[noreturn]] void RaiseInvalidDocument( const Twk::CUnicodeString& path )
{
	Twk::GenerateCheck( ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE, path );
}

Twk::CPtr<CImageDocumentImpl> OpenFolderOrRaise( const Twk::CUnicodeString& folder )
{
	const Twk::CPtr<CImageDocumentImpl> document( new CImageDocumentImpl );
	if( !document->OpenFolder( folder, false ) ) {
		RaiseInvalidDocument( folder );
	}
	return document;
}

// A null mode stands for one of default settings.
Twk::CPtr<const ICreateDocumentMode> ModeOrDefault( ICreateDocumentMode* mode )
{
	if( mode != nullptr ) {
		return Twk::CPtr<const ICreateDocumentMode>( mode );
	}
	// The mode is taken into a counted pointer before the temporary from CreateObject dies at the
	// end of the statement. Callers keep that pointer in a local for as long as they use the raw
	// one.
	return Twk::CPtr<const ICreateDocumentMode>( Twk::CreateObject<ICreateDocumentMode>( u"Image.CreateDocumentMode" ).Ptr() );
}

// Whether a BMP file is an old single-file document; a file that cannot be
// read as one is not.
bool IsSingleFileDocument( const Twk::CUnicodeString& path )
{
	Twk::CFile file;
	// TryOpen makes a file that cannot be opened an answer rather than an error. The headers and
	// trailer filled below are discarded, since only the verdict matters here.
	if( !file.TryOpen( path, Twk::CFile::modeRead | Twk::CFile::modeRegularOnly ) ) {
		return false;
	}
	CSingleFileBmpHeaders headers;
	CLegacyDocumentTrailer trailer;
	return RecognizeSingleFileDocument( file, headers, trailer );
}

TDocumentFileType GetImageFileType( IImageFileFormat& format, const Twk::CUnicodeString& path )
{
	try {
		switch( format.GetFormatId() ) {
			case IFF_Bmp:
				return IsSingleFileDocument( path ) ? DFT_LegacyDocument : DFT_ImageFile;
			case IFF_Tiff: {
				auto* tiff = dynamic_cast<ITiffImageFileFormat*>( &format );
				TWK_ASSERT( tiff != nullptr );
				return tiff->IsDocumentFile( path ) ? DFT_TiffDocument : DFT_ImageFile;
			}
			default:
				return DFT_ImageFile;
		}
	} catch( const Twk::CCheckError& ) {
		// A failed check while probing the content means the file is no document, yet its format
		// was already matched, so it still counts as an image file. Other exception types pass
		// through.
		return DFT_ImageFile;
	}
}

} // namespace

TDocumentFileType GetDocumentFileType( IFileFormats* formats, const Twk::CUnicodeString& path )
{
	if( Twk::FileSystem::AccessDir( path ) ) {
		const Twk::CPtr<CImageDocumentImpl> document( new CImageDocumentImpl );
		// A directory ends here either way: one that does not open as a document is DFT_None and
		// is not tried as a file.
		return document->OpenFolder( path, false ) ? DFT_DocumentFolder : DFT_None;
	}
	// Something there that is no regular file (a FIFO, a device) is none: no
	// format's probe waits on it.
	struct stat info;
	// A failing stat, as for a missing path, does not end the search: the format lookup by name
	// then decides.
	if( ::stat( path.ToUtf8().c_str(), &info ) == 0 && !S_ISREG( info.st_mode ) ) {
		return DFT_None;
	}
	const COpenImageFileProcessor processor( formats );
	IImageFileFormat* format = processor.FindFormatForFileName( path );
	if( format == nullptr ) {
		return DFT_None;
	}
	return GetImageFileType( *format, path );
}

Twk::CPtr<IImageDocument> OpenImageDocument( const Twk::CUnicodeString& path, int flags )
{
	TWK_ASSERT( !path.IsEmpty() );
	const Twk::CPtr<CImageDocumentImpl> document( new CImageDocumentImpl );
	// The flags matter for a legacy file alone; a folder ignores them.
	const bool opened = Twk::FileSystem::AccessDir( path ) ? document->OpenFolder( path, false )
		: document->OpenLegacyFile( path, Twk::CUnicodeString(), static_cast<uint32_t>( flags ) );
	if( !opened ) {
		RaiseInvalidDocument( path );
	}
	return Twk::CPtr<IImageDocument>( document.Ptr() );
}

Twk::CPtr<IImageDocument> OpenImageDocumentFolder( const Twk::CUnicodeString& folder )
{
	TWK_ASSERT( !folder.IsEmpty() );
	return Twk::CPtr<IImageDocument>( OpenFolderOrRaise( folder ).Ptr() );
}

Twk::CPtr<IImageDocument> CreateImageDocument( IImage* pageImage, IImage* blackWhiteImage, ICreateDocumentMode* mode,
	const Twk::CUnicodeString& folder, ICoordinatesConverter* converter )
{
	TWK_ASSERT( pageImage != nullptr );
	if( blackWhiteImage != nullptr ) {
		// The companion adds a black-white version to a gray or colour page, so a page that is
		// black-white itself may not have one.
		TWK_ASSERT( pageImage->GetColorType() != ICT_BlackWhite );
		TWK_ASSERT( blackWhiteImage->GetColorType() == ICT_BlackWhite );
		const Twk::CPtr<IImageInfo> page = pageImage->GetImageInfo();
		const Twk::CPtr<IImageInfo> blackWhite = blackWhiteImage->GetImageInfo();
		TWK_ASSERT( Twk::CSize( page->GetWidth(), page->GetHeight() ) == Twk::CSize( blackWhite->GetWidth(), blackWhite->GetHeight() ) );
		TWK_ASSERT( page->GetHorizontalResolution() == blackWhite->GetHorizontalResolution() );
		TWK_ASSERT( page->GetVerticalResolution() == blackWhite->GetVerticalResolution() );
	}
	const Twk::CPtr<const ICreateDocumentMode> creationMode = ModeOrDefault( mode );
	const Twk::CPtr<CImageDocumentImpl> document( new CImageDocumentImpl );
	document->CreateFromImage( pageImage, blackWhiteImage, creationMode.Ptr(), folder, converter, false, false, false );
	return Twk::CPtr<IImageDocument>( document.Ptr() );
}

Twk::CPtr<IImageDocument> CreateImageDocumentForRect( IImageDocument* source, IRegion* region, ICreateDocumentMode* mode, int flags,
	const Twk::CUnicodeString& folder )
{
	TWK_ASSERT( source != nullptr && region != nullptr );
	Twk::CSize pageSize;
	source->GetImageSize( pageSize, 2 );
	const Twk::CRect bounds = region->GetBoundingRect();
	// Right and bottom may equal the page size: on a 100 by 200 page a region ending at 100, 200
	// passes and one ending at 101 does not.
	TWK_ASSERT( bounds.left >= 0 && bounds.top >= 0 && bounds.right <= pageSize.cx && bounds.bottom <= pageSize.cy );
	auto* document = dynamic_cast<CImageDocumentImpl*>( source );
	TWK_ASSERT( document != nullptr );
	const Twk::CPtr<const ICreateDocumentMode> creationMode = ModeOrDefault( mode );
	Twk::CPtr<IImageDocument> result;
	document->CreateFromRect( result, region, creationMode.Ptr(), flags, folder );
	return result;
}

void SerializeImageDocument( Twk::CArchive& archive, Twk::CPtr<IImageDocument>& document, bool shared )
{
	if( archive.IsStoring() ) {
		TWK_ASSERT( document != nullptr );
		auto* stored = dynamic_cast<CImageDocumentImpl*>( document.Ptr() );
		TWK_ASSERT( stored != nullptr );
		// The flag alone picks the layout, when storing and when loading, so both sides must pass
		// the same value.
		if( shared ) {
			stored->StoreSharedToArchive( archive );
		} else {
			stored->StoreToArchive( archive );
		}
		return;
	}
	const Twk::CPtr<CImageDocumentImpl> loaded( new CImageDocumentImpl );
	if( shared ) {
		loaded->LoadSharedFromArchive( archive );
	} else {
		loaded->LoadFromArchive( archive );
	}
	// The caller's pointer is replaced last, so a load that throws leaves the old document in
	// place.
	document = loaded.Ptr();
}

Twk::CPtr<IImage> LoadDocumentImage( const Twk::CUnicodeString& path )
{
	TWK_ASSERT( !path.IsEmpty() );
	if( Twk::FileSystem::AccessDir( path ) ) {
		return OpenFolderOrRaise( path )->GetColorImage();
	}
	Twk::CPtr<IImage> image;
	LoadDocumentPageImage( image, path );
	if( image == nullptr ) {
		RaiseInvalidDocument( path );
	}
	return image;
}

Twk::CPtr<IImage> LoadDocumentPreview( const Twk::CUnicodeString& path )
{
	TWK_ASSERT( !path.IsEmpty() );
	if( Twk::FileSystem::AccessDir( path ) ) {
		return OpenFolderOrRaise( path )->GetPreviewImage();
	}
	Twk::CPtr<IImage> preview;
	ReadLegacyDocumentPreview( preview, path );
	// The TIFF reader is tried only when the legacy reader found nothing; null from both is a
	// valid answer, not an error.
	if( preview == nullptr ) {
		ReadTiffDocumentPreview( preview, path );
	}
	return preview;
}

} // namespace Image
