/*
 * Carries a document object from its binding to a folder, through being marked open, to its end,
 * and answers questions that need just its records in memory. BindFolder comes first and sets the
 * path, the named mutex and, for a temporary document, the folder's owner; MarkOpen ends the
 * opening by recording the folder's identity. From then on that identity tells whether another
 * document has taken the folder's place, which the destructor asks before its last save. The
 * consistency checks compare pages, preview and converters with the parameters, and the parameter
 * getters read under the folder lock.
 */
#include "image/model/ImageSize.h"
#include "image/document/ImageDocumentImpl.h"
#include "image/metadata/Metadata.h"
#include "image/metadata/PropertySet.h"
#include "image/metadata/SkewAngles.h"
#include "image/model/AuxiliaryData.h"
#include "image/model/ImageInfo.h"
#include "image/model/ImageWithModifiedInfo.h"
#include "image/module/ErrorIds.h"
#include "image/module/Image.h"
#include "image/regions/RegionImpl.h"
#include "image/transform/CoordinatesConverter.h"

#include "framework/Factory.h"
#include "framework/Trace.h"

#include <string>

namespace Image {

namespace {

// Whether a page image has the page's size and resolution.
bool FitsPage( const IImage& image, const CDocumentParams& params )
{
	const Twk::CPtr<IImageInfo> info = image.GetImageInfo();
	// Unequal resolutions are an internal error, so comparing the horizontal one alone settles
	// both.
	TWK_ASSERT( info->GetHorizontalResolution() == info->GetVerticalResolution() );
	return Twk::CSize( info->GetWidth(), info->GetHeight() ) == params.PageSize && info->GetHorizontalResolution() == params.PageResolution;
}

} // namespace

CImageDocumentImpl::CImageDocumentImpl() :
	params( new CDocumentParams ),
	converters( new CDocumentCoordinateConverters ),
	properties( Twk::CreateObject<IPropertySet>( u"Properties.StandalonePropertySet" ) )
{
}

CImageDocumentImpl::~CImageDocumentImpl()
{
	// An exception leaving a destructor would end the program, so a failed save is only traced.
	try {
		if( open && !temporary ) {
			CDocumentFolderLock lock( folderMutex );
			// A folder that holds another document now takes nothing of this one.
			if( !folderIdentity.IsTaken() || folderIdentity.IsAt( folderPath ) ) {
				SaveChangedEntries();
			}
			lock.Release();
		} else if( open ) {
			// The images that read the folder's files go before the folder.
			blackWhitePage.Release();
			grayPage.Release();
			colorPage.Release();
			preview.Release();
			grayComponent.Release();
			cbComponent.Release();
			crComponent.Release();
			previewMapping.Release();
			// Page images handed out hold their own references to the owner (MakePageImage), so
			// the folder stays until the last of them goes.
			folderOwner.Release();
		}
	} catch( const std::exception& ) {
		Twk::Trace( "WARNING: exception in ~CImageDocumentImpl: %s\n", folderPath.ToUtf8().c_str() );
	}
}

void CImageDocumentImpl::CheckOpen() const
{
	TWK_ASSERT( open );
}

void CImageDocumentImpl::MarkOpen()
{
	// Taken before open is set: if it raises, the object stays closed and the destructor saves
	// nothing.
	folderIdentity.Take( folderPath );
	open = true;
}

void CImageDocumentImpl::CheckFolderUnchanged() const
{
	if( open && folderIdentity.IsTaken() && !folderIdentity.IsAt( folderPath ) ) {
		Twk::GenerateCheck( ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE, folderPath );
	}
}

void CImageDocumentImpl::WriteNewDocument( const std::function<void()>& write )
{
	const Twk::CUnicodeString target = folderPath;
	CFolderBuild build( target );
	// Set directly, not through SetFolder, so the mutex stays that of the target. An open document
	// cannot build in a sibling folder this way: CheckFolderUnchanged would compare the sibling
	// with the identity taken from the target and refuse.
	folderPath = build.Path();
	try {
		write();
	} catch( ... ) {
		folderPath = target;
		throw;
	}
	// The path names the target again before the build is completed, so it is right even when
	// Complete raises.
	folderPath = target;
	build.Complete();
}

// Folder and lock

void CImageDocumentImpl::SetFolder( const Twk::CUnicodeString& path )
{
	TWK_ASSERT( !path.IsEmpty() );
	folderPath = path;
	// The mutex of an earlier binding goes here, so no lock on it may still be held.
	folderMutex.Close();
	folderMutex.Create( u"Global\\" + CalculateDocumentFolderKey( path ) );
}

void CImageDocumentImpl::BindFolder( const Twk::CUnicodeString& path, bool isTemporary )
{
	TWK_ASSERT( !open );
	SetFolder( path );
	temporary = isTemporary;
	folderOwner = isTemporary ? new CImageDocumentFolder( path ) : nullptr;
}

void CImageDocumentImpl::KeepRefusedFolder()
{
	TWK_ASSERT( !open );
	if( folderOwner != nullptr && !folderOwner->IsGenerated() ) {
		// Keep must precede Release: dropping the last reference to an owner not told to keep
		// would remove entry files from a folder the library did not generate.
		folderOwner->Keep();
		folderOwner.Release();
		temporary = false;
	}
}

Twk::CPtr<CImageWithModifiedInfo> CImageDocumentImpl::MakePageImage( IImage* image ) const
{
	Twk::CPtr<CImageWithModifiedInfo> page( new CImageWithModifiedInfo( image ) );
	page->SetFolderOwner( folderOwner.Ptr() );
	return page;
}

// Checks

bool CImageDocumentImpl::IsConsistent() const
{
	if( !open || folderPath.IsEmpty() ) {
		return false;
	}
	if( colorPage != nullptr && grayPage == nullptr ) {
		return false;
	}
	// The black-white page may not be read yet, so its entry counts too; with neither, a gray page
	// is needed to make it from.
	if( blackWhitePage == nullptr && !hasBlackWhiteEntry && grayPage == nullptr ) {
		return false;
	}
	const CImageWithModifiedInfo* pages[] = { blackWhitePage.Ptr(), grayPage.Ptr(), colorPage.Ptr() };
	for( const CImageWithModifiedInfo* page : pages ) {
		if( page != nullptr && !FitsPage( *page, *params ) ) {
			return false;
		}
	}
	// Fails both ways: the bit without a preview, and a preview without the bit.
	if( params->Has( DPB_HasPreview ) != ( preview != nullptr ) ) {
		return false;
	}
	TWK_ASSERT( params->SkewAngles != nullptr );
	TWK_ASSERT( properties != nullptr );
	for( const CImageWithModifiedInfo* page : pages ) {
		if( page != nullptr && propertiesLoaded && page->GetImageInfo()->GetProperties() == nullptr ) {
			return false;
		}
	}
	for( const CImageWithModifiedInfo* page : pages ) {
		if( page != nullptr && metadataLoaded && metadata != nullptr && page->GetImageInfo()->GetMetadata() == nullptr ) {
			return false;
		}
	}
	// Converters not loaded yet count as consistent; AreConvertersConsistent asserts that they are
	// loaded.
	return !convertersLoaded || AreConvertersConsistent();
}

bool CImageDocumentImpl::AreConvertersConsistent() const
{
	TWK_ASSERT( convertersLoaded );
	const bool hasPreview = params->Has( DPB_HasPreview );
	const CDocumentCoordinateConverters& record = *converters;
	if( record.SourceConverter == nullptr || record.PageChain == nullptr || ( hasPreview && record.PreviewConverter == nullptr ) ) {
		return false;
	}
	// Sizes must meet at each joint: if the source converter ends at 2480 x 3508 and the page is
	// 1240 x 1754, the chain must lead from the first size to the second.
	if( record.PageChain->GetSourceSize() != record.SourceConverter->GetResultSize() || record.PageChain->GetResultSize() != params->PageSize ) {
		return false;
	}
	if( hasPreview ) {
		if( record.PreviewConverter->GetSourceSize() != params->PageSize ) {
			return false;
		}
		if( preview == nullptr || record.PreviewConverter->GetResultSize() != ImageSizeOf( *preview ) ) {
			return false;
		}
	}
	return true;
}

// Members in memory: those that the open document replaces (the parameters,
// as it takes up what others stored) are read under the lock; the preview
// and the folder path stay as they were at the opening.

bool CImageDocumentImpl::HasParameterBit( uint32_t bit ) const
{
	// An object that is being made is not shared yet.
	if( !open ) {
		return params->Has( bit );
	}
	// The lock may be taken again by a thread that holds it, so this also works inside a locked
	// operation.
	return UnderFolderLock( folderMutex, [this, bit] { return params->Has( bit ); } );
}

Twk::CPtr<IImage> CImageDocumentImpl::GetPreviewImage()
{
	CheckOpen();
	return preview;
}

Twk::CUnicodeString CImageDocumentImpl::GetFolderPath() const
{
	CheckOpen();
	return folderPath;
}

bool CImageDocumentImpl::IsPhoto() const
{
	CheckOpen();
	return HasParameterBit( DPB_Photo );
}

bool CImageDocumentImpl::IsPDFWithTextLayer() const
{
	CheckOpen();
	return HasParameterBit( DPB_PdfWithTextLayer );
}

bool CImageDocumentImpl::IsLargePage() const
{
	CheckOpen();
	return HasParameterBit( DPB_LargePage );
}

bool CImageDocumentImpl::IsResolutionChanged() const
{
	CheckOpen();
	return HasParameterBit( DPB_ResolutionChanged );
}

bool CImageDocumentImpl::IsStretchedTwice() const
{
	CheckOpen();
	return HasParameterBit( DPB_StretchedTwice );
}

Twk::CPtr<ISkewAngles> CImageDocumentImpl::GetSkewAngles() const
{
	CheckOpen();
	// The pointer is copied under the lock, so the caller's angles stay valid when the parameters
	// are replaced later.
	return UnderFolderLock( folderMutex, [this] { return params->SkewAngles; } );
}

bool CImageDocumentImpl::IsIdentityDocument() const
{
	// Without CheckOpen this also answers while the document is being made, from the parameters
	// set so far.
	return HasParameterBit( DPB_IdentityDocument );
}

bool CImageDocumentImpl::IsRawPage() const
{
	return HasParameterBit( DPB_RawPage );
}

int CImageDocumentImpl::GetResolution() const
{
	CheckOpen();
	return UnderFolderLock( folderMutex, [this] { return params->PageResolution; } );
}

bool CImageDocumentImpl::IsPreprocessed() const
{
	CheckOpen();
	return HasParameterBit( DPB_Preprocessed );
}

} // namespace Image
