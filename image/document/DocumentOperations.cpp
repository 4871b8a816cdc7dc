// The operations of an open image document: the locked page getters, the
// document's property face, the converters and sizes of its levels, the page
// region, commit, and the copies into other folders.
#include "image/model/ImageSize.h"
#include "image/document/DocumentCreation.h"
#include "image/document/ImageDocumentImpl.h"
#include "image/metadata/PropertySet.h"
#include "image/model/ImageInfo.h"
#include "image/model/ImageWithModifiedInfo.h"
#include "image/module/ErrorIds.h"
#include "image/module/Image.h"
#include "image/module/ImageMemory.h"
#include "image/module/StaticTables.h"
#include "image/regions/RegionImpl.h"
#include "image/transform/CoordinatesConverter.h"

#include "framework/Archive.h"
#include "framework/Factory.h"
#include "framework/FaultPoints.h"
#include "framework/File.h"
#include "framework/FileSystem.h"
#include "framework/Memory.h"

#include <algorithm>

namespace Image {

namespace {

// The largest properties entry a document reads: the record is held in
// memory whole, twice (its bytes and the set read from them).
constexpr int64_t MaxPropertiesEntrySize = int64_t{ 1 } << 30;

// The whole content of the document's properties entry; empty when there is
// none. A larger entry than a document holds is
// ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE with the folder path.
Twk::CArray<unsigned char> ReadEntryBytes( const Twk::CUnicodeString& path, const Twk::CUnicodeString& folderPath )
{
	Twk::CArray<unsigned char> bytes;
	// A missing file gives an empty array, just as a file of zero length does, so a caller that
	// must tell them apart has to ask AccessFile itself, as RefreshProperties does.
	if( !Twk::FileSystem::AccessFile( path ) ) {
		return bytes;
	}
	Twk::CFile file;
	CImageDocumentImpl::OpenEntryFile( file, path );
	const int64_t length = file.GetLength();
	// The limit itself still passes: 1,073,741,824 bytes are read and one more is refused, before
	// any memory is taken for them.
	if( length > MaxPropertiesEntrySize ) {
		Twk::GenerateCheck( ERR_IMAGE_INVALID_IMAGE_DOCUMENT_FILE, folderPath );
	}
	try {
		bytes.resize( static_cast<size_t>( length ) );
	} catch( const std::bad_alloc& ) {
		Twk::GenerateMemoryException();
	}
	if( length > 0 && file.Read( bytes.data(), bytes.size() ) != bytes.size() ) {
		Twk::CArchive( file, Twk::CArchive::load ).ThrowBadArchive();
	}
	return bytes;
}

} // namespace

int GetDocumentColorType( IImageDocument* document )
{
	TWK_ASSERT( document != nullptr );
	const Twk::CPtr<IImage> image = document->GetColorImage();
	TWK_ASSERT( image != nullptr );
	const TImageColorType type = image->GetColorType();
	TWK_ASSERT( type == ICT_BlackWhite || type == ICT_Gray || type == ICT_Color );
	return static_cast<int>( type );
}

// Page getters

Twk::CPtr<IImage> CImageDocumentImpl::GetBlackWhiteImage()
{
	CheckOpen();
	return UnderFolderLock( folderMutex, [this] { return GetBlackWhitePageImage(); } );
}

Twk::CPtr<IImage> CImageDocumentImpl::GetGrayImage()
{
	CheckOpen();
	return UnderFolderLock( folderMutex, [this] { return GetGrayPageImage(); } );
}

Twk::CPtr<IImage> CImageDocumentImpl::GetColorImage()
{
	CheckOpen();
	return UnderFolderLock( folderMutex, [this] { return GetColorPageImage(); } );
}

// Components and flags are read under one lock, so they describe one state of the document.
// Without a cb component all three flags are false, whatever bits the parameters hold.
void CImageDocumentImpl::GetColorComponents( Twk::CPtr<IImage>& y, Twk::CPtr<IImage>& cb, Twk::CPtr<IImage>& cr, bool& halved,
	bool& chromaOddColumn, bool& chromaOddRow ) const
{
	CheckOpen();
	CDocumentFolderLock lock( folderMutex );
	y = grayComponent;
	cb = cbComponent;
	cr = crComponent;
	const bool chroma = cbComponent != nullptr;
	halved = chroma && params->Has( DPB_HalvedChroma );
	chromaOddColumn = chroma && params->Has( DPB_OddChromaColumn );
	chromaOddRow = chroma && params->Has( DPB_OddChromaRow );
	lock.Release();
}

// Property face

Twk::CPtr<IPropertySet> CImageDocumentImpl::GetPropertySet()
{
	return Twk::CPtr<IPropertySet>( static_cast<IPropertySet*>( this ) );
}

Twk::CPtr<const IPropertySet> CImageDocumentImpl::GetPropertySet() const
{
	return Twk::CPtr<const IPropertySet>( static_cast<const IPropertySet*>( this ) );
}

// Fills a new set, of the same class as the current one, from the entry, and hands back the raw
// bytes for later comparison. loaded is assigned last and keeps its old value when the record does
// not load; bytes is already replaced by then.
void CImageDocumentImpl::ReadPropertiesEntry( Twk::CPtr<IPropertySet>& loaded, Twk::CArray<unsigned char>& bytes ) const
{
	bytes = ReadEntryBytes( EntryPath( PropertiesEntryName ), folderPath );
	const Twk::CMemoryManagerSwitcher onImageHeap( &ImageHeap() );
	Twk::CPtr<IPropertySet> set = Twk::CreateObject<IPropertySet>( Twk::GetRegisteredClassName( typeid( *properties ) ) );
	Twk::CMemoryFile file( bytes.data(), bytes.size() );
	Twk::CArchive archive( file, Twk::CArchive::load );
	set->Serialize( archive );
	loaded = set;
}

IPropertySet& CImageDocumentImpl::LoadedProperties() const
{
	const_cast<CImageDocumentImpl&>( *this ).LoadProperties();
	TWK_ASSERT( properties != nullptr );
	return *properties;
}

// Brings the set in memory up to what the folder holds now without losing this document's own
// changes: the stored entry is read into a new set, and the values named in changedPropertyNames
// are laid over it. If another writer has stored a new value A while this document handed out B
// for changing, the result holds the stored A and this document's B.
void CImageDocumentImpl::RefreshProperties()
{
	LoadProperties();
	// Equal bytes mean the entry still has the content last taken up, so the current set stays in
	// use, with the objects GetValue has handed out from it.
	if( ReadEntryBytes( EntryPath( PropertiesEntryName ), folderPath ) == storedPropertiesBytes ) {
		return;
	}
	Twk::CPtr<IPropertySet> stored;
	Twk::CArray<unsigned char> bytes;
	if( Twk::FileSystem::AccessFile( EntryPath( PropertiesEntryName ) ) ) {
		ReadPropertiesEntry( stored, bytes );
	} else {
		stored = Twk::CreateObject<IPropertySet>( Twk::GetRegisteredClassName( typeid( *properties ) ) );
	}
	for( const Twk::CUnicodeString& name : changedPropertyNames ) {
		stored->SetValue( name, properties->GetValue( name ) );
	}
	// The members are replaced only after loading and merging have succeeded, so an exception
	// above leaves the old set and its bytes matching. The page images are attached again because
	// properties now points to another object.
	properties = stored;
	storedPropertiesBytes = std::move( bytes );
	AttachPropertiesToPageImages();
}

const Twk::IObject* CImageDocumentImpl::GetValue( const Twk::CUnicodeString& name ) const
{
	CheckOpen();
	return UnderFolderLock( folderMutex, [&] { return static_cast<const IPropertySet&>( LoadedProperties() ).GetValue( name ); } );
}

// The caller can alter the returned object after the lock is gone, and no later call reports it.
// The set is therefore marked as modified in advance, and the name is remembered, once, so that
// RefreshProperties carries the value over. A name without a value is not remembered.
Twk::IObject* CImageDocumentImpl::GetValue( const Twk::CUnicodeString& name )
{
	CheckOpen();
	CDocumentFolderLock lock( folderMutex );
	LoadProperties();
	TWK_ASSERT( properties != nullptr );
	propertiesModified = true;
	Twk::IObject* value = properties->GetValue( name );
	if( value != nullptr && std::find( changedPropertyNames.begin(), changedPropertyNames.end(), name ) == changedPropertyNames.end() ) {
		changedPropertyNames.push_back( name );
	}
	lock.Release();
	return value;
}

bool CImageDocumentImpl::GetRawValue( const Twk::CUnicodeString& name, Twk::CUnicodeString& className, Twk::CArray<unsigned char>& bytes ) const
{
	CheckOpen();
	return UnderFolderLock( folderMutex, [&] { return LoadedProperties().GetRawValue( name, className, bytes ); } );
}

// The refresh must come before the change: StoreProperties writes the set held in memory, and
// values another writer has put into the folder meanwhile would otherwise be lost.
void CImageDocumentImpl::SetValue( const Twk::CUnicodeString& name, Twk::IObject* value )
{
	CheckOpen();
	CDocumentFolderLock lock( folderMutex );
	RefreshProperties();
	TWK_ASSERT( properties != nullptr );
	properties->SetValue( name, value );
	StoreProperties( true );
	lock.Release();
}

bool CImageDocumentImpl::HasValues() const
{
	CheckOpen();
	return UnderFolderLock( folderMutex, [this] { return LoadedProperties().HasValues(); } );
}

void CImageDocumentImpl::GetPropertyNames( Twk::CArray<Twk::CUnicodeString>& names ) const
{
	CheckOpen();
	UnderFolderLock( folderMutex, [&] {
		LoadedProperties().GetPropertyNames( names );
		return true;
	} );
}

void CImageDocumentImpl::CopyFrom( const IPropertySet* source )
{
	CheckOpen();
	TWK_ASSERT( source != nullptr );
	// Copied before this folder is locked: another document's face takes its
	// own lock, and two documents copying from each other must not wait on
	// each other.
	Twk::CPtr<IPropertySet> copy;
	// When the source is this document itself, copy stays null and the call only stores the
	// properties it already has.
	if( source != static_cast<const IPropertySet*>( this ) ) {
		const Twk::CMemoryManagerSwitcher onImageHeap( &ImageHeap() );
		copy = Twk::CreateObject<IPropertySet>( Twk::GetRegisteredClassName( typeid( *properties ) ) );
		copy->CopyFrom( source );
	}
	CDocumentFolderLock lock( folderMutex );
	// Unlike SetValue, this does not merge with the stored entry, because the source's content
	// replaces it. The remembered names are dropped as well, or a later refresh would lay them
	// over the stored set again.
	LoadProperties();
	TWK_ASSERT( properties != nullptr );
	if( copy != nullptr ) {
		properties->CopyFrom( copy.Ptr() );
		changedPropertyNames.clear();
	}
	StoreProperties( true );
	lock.Release();
}

void CImageDocumentImpl::RemoveAll()
{
	CheckOpen();
	CDocumentFolderLock lock( folderMutex );
	LoadProperties();
	TWK_ASSERT( properties != nullptr );
	properties->RemoveAll();
	changedPropertyNames.clear();
	StoreProperties( true );
	lock.Release();
}

// Commit

void CImageDocumentImpl::Commit()
{
	CheckOpen();
	CDocumentFolderLock lock( folderMutex );
	// The returned page is not used; the call is made for its effect on the document, before the
	// entries are saved.
	GetBlackWhitePageImage();
	SaveChangedEntries();
	// The marks are cleared only after the save has returned, so a save that throws leaves the
	// changes marked.
	propertiesModified = false;
	changedPropertyNames.clear();
	lock.Release();
}

// Levels

void CImageDocumentImpl::GetCoordinatesConverter( Twk::CPtr<ICoordinatesConverter>& converter, int fromLevel, int toLevel )
{
	CheckOpen();
	converter.Release();
	TWK_ASSERT( fromLevel >= 0 && fromLevel <= 3 && toLevel >= 0 && toLevel <= 3 );
	const CDocumentFolderLock lock( folderMutex );
	// Without a preview the last converter may be null. With level 3 refused here, the code below
	// does not reach steps[2].
	TWK_ASSERT( ( fromLevel != 3 && toLevel != 3 ) || params->Has( DPB_HasPreview ) );
	LoadConverters();
	// Level n leads to level n + 1 through steps[n].
	ICoordinatesConverter* const steps[] = { converters->SourceConverter.Ptr(), converters->PageChain.Ptr(), converters->PreviewConverter.Ptr() };
	if( fromLevel == toLevel ) {
		// A's source, B's source, B's result, C's result.
		converter = CreateIdentityCoordinatesConverter( fromLevel < 2 ? steps[fromLevel]->GetSourceSize() : steps[fromLevel - 1]->GetResultSize() );
		return;
	}
	// The way is built from the lower to the higher level and inverted at the end if the caller
	// goes down. From 3 to 1, low is 1 and high is 3: steps[1] and steps[2] are appended to a
	// compound starting at the page chain's source size, and its inverse is returned. From 0 to 1,
	// steps[0] itself is returned.
	const int low = std::min( fromLevel, toLevel );
	const int high = std::max( fromLevel, toLevel );
	Twk::CPtr<ICoordinatesConverter> forward;
	if( high - low == 1 ) {
		forward = steps[low];
	} else {
		Twk::CPtr<ICompoundCoordinatesConverter> compound;
		CreateCompoundCoordinatesConverter( compound, steps[low]->GetSourceSize() );
		for( int level = low; level < high; level++ ) {
			compound->Append( steps[level] );
		}
		forward = compound;
	}
	if( fromLevel < toLevel ) {
		converter = forward;
	} else {
		CreateInverseCoordinatesConverter( converter, forward.Ptr() );
	}
}

void CImageDocumentImpl::GetImageSize( Twk::CSize& size, int level )
{
	CheckOpen();
	size = Twk::CSize( 0, 0 );
	const CDocumentFolderLock lock( folderMutex );
	// Only levels 0 and 1 need the converters; the page size stands in the parameters and the
	// preview size in its image. The size was zeroed above and stays so if a case throws before
	// assigning it.
	switch( level ) {
		case 0:
			LoadConverters();
			size = converters->SourceConverter->GetSourceSize();
			break;
		case 1:
			LoadConverters();
			size = converters->SourceConverter->GetResultSize();
			break;
		case 2:
			size = params->PageSize;
			break;
		case 3:
			TWK_ASSERT( params->Has( DPB_HasPreview ) );
			TWK_ASSERT( preview != nullptr );
			size = ImageSizeOf( *preview );
			break;
		default:
			TWK_ASSERT( false );
	}
}

// Carries the rectangle of level 0 to level 2 and keeps the result, so later calls return the same
// region object. GetImageSize and GetCoordinatesConverter lock the folder again inside this lock,
// which must therefore allow nesting on one thread.
Twk::CPtr<IRegion> CImageDocumentImpl::GetPageRegion()
{
	CheckOpen();
	const CDocumentFolderLock lock( folderMutex );
	if( pageRegion == nullptr ) {
		Twk::CSize size;
		GetImageSize( size, 0 );
		Twk::CPtr<ICoordinatesConverter> converter;
		GetCoordinatesConverter( converter, 0, 2 );
		Twk::CPtr<IRegion> region;
		{
			const Twk::CMemoryManagerSwitcher onDefaultHeap;
			region = Twk::CreateObject<IRegion>( u"Image.Region" );
		}
		TWK_ASSERT( region != nullptr );
		region->AssignRect( Twk::CRect( 0, 0, size.cx, size.cy ) );
		converter->ForwardRegion( region.Ptr() );
		pageRegion = region;
	}
	return pageRegion;
}

// Copies

namespace {

// Replaces the preview of a new copy in the folder by one made from its colour
// page at the source preview's size. The copy's parameters go while its
// preview and converters are rewritten, so a copy killed meanwhile is
// refused.
void RebuildPreview( const Twk::CUnicodeString& folder, const Twk::CSize& previewSize )
{
	const Twk::CPtr<CImageDocumentImpl> copy( new CImageDocumentImpl );
	TWK_ASSERT( copy->OpenFolder( folder, false ) );
	CDocumentFolderLock lock( copy->FolderMutex() );
	// The page, the converters and the reduced image are all obtained before the parameters are
	// removed, so a failure up to there leaves the parameters file in place.
	Twk::CPtr<IImage> page = copy->GetColorPageImage();
	copy->LoadConverters();
	Twk::CPtr<IImage> reduced;
	copy->CreatePreviewImage( reduced, page.Ptr(), previewSize );
	Twk::FileSystem::Remove( copy->EntryPath( ParametersEntryName ) );
	Twk::FaultPoint( "DocumentCopy.ParametersRemoved" );
	copy->StoreConverters( true );
	copy->StorePreview( reduced.Ptr(), true );
	copy->StoreParameters( true );
	lock.Release();
}

// The copy made in the target, opened under the locks still held: it has
// read its converters before another writer of the folder may replace it.
Twk::CPtr<CImageDocumentImpl> OpenCopy( const Twk::CUnicodeString& target, bool generated )
{
	const Twk::CPtr<CImageDocumentImpl> copy( new CImageDocumentImpl );
	TWK_ASSERT( copy->OpenFolder( target, generated ) );
	CDocumentFolderLock lock( copy->FolderMutex() );
	copy->LoadConverters();
	lock.Release();
	return copy;
}

} // namespace

void CImageDocumentImpl::CloneToFolder( Twk::CPtr<IImageDocument>& document, const Twk::CUnicodeString& folderName, int flags )
{
	CheckOpen();
	bool generated = false;
	const Twk::CUnicodeString target = MakeTemporaryPath( folderName, generated );
	CFolderPairLock locks( folderMutex, folderPath, target );
	MarkCreationStep( "locking" );
	// The copy is made from the files in the folder, so changes held only in memory must reach
	// them first.
	SaveChangedEntries();
	const int colorType = GetDocumentColorType( this );
	bool skipGray = false;
	bool skipChroma = false;
	bool newPreview = false;
	// Bit 2 wins over bit 1, so 3 acts as 2. For a gray document, 1 leaves out the chroma files
	// and keeps the preview, while 2 leaves out the gray file too and asks for a new preview. For
	// a colour document both ask for a new preview.
	if( ( flags & 2 ) != 0 ) {
		skipGray = true;
		skipChroma = true;
		if( colorType != ICT_BlackWhite ) {
			GetBlackWhitePageImage();
			newPreview = true;
		}
	} else if( ( flags & 1 ) != 0 ) {
		skipChroma = true;
		newPreview = colorType == ICT_Color;
	}
	// A document the target holds stays until the copy takes its place.
	CFolderBuild build( target );
	CopyFolderFiles( build.Path(), folderPath, false, skipGray, skipChroma );
	Twk::FaultPoint( "DocumentCopy.Copied" );
	MarkCreationStep( "copying" );
	// A source without a preview gives a copy without one. The work is done in the build folder,
	// before the copy takes its final place.
	if( newPreview && preview != nullptr ) {
		RebuildPreview( build.Path(), ImageSizeOf( *preview ) );
		MarkCreationStep( "preview" );
	}
	build.Complete();
	// The copy is opened from its final place, after Complete and before the locks go. document is
	// assigned last, so an exception leaves the caller's pointer as it was.
	const Twk::CPtr<CImageDocumentImpl> copy = OpenCopy( target, generated );
	MarkCreationStep( "reopening" );
	locks.Release();
	document = copy;
}

void CImageDocumentImpl::CreateWithImages( Twk::CPtr<IImageDocument>& document, const Twk::CUnicodeString& folderName, IImage* colorImage,
	IImage* blackWhiteImage )
{
	CheckOpen();
	TWK_ASSERT( colorImage != nullptr || blackWhiteImage != nullptr );
	bool generated = false;
	const Twk::CUnicodeString target = MakeTemporaryPath( folderName, generated );
	CFolderPairLock locks( folderMutex, folderPath, target );
	// The copy takes over this document's parameters, page size included, so both images must
	// match that size. A black-white image is not accepted as the colour image.
	TWK_ASSERT( colorImage == nullptr || ( colorImage->GetColorType() != ICT_BlackWhite && ImageSizeOf( *colorImage ) == params->PageSize ) );
	TWK_ASSERT( blackWhiteImage == nullptr
		|| ( blackWhiteImage->GetColorType() == ICT_BlackWhite && ImageSizeOf( *blackWhiteImage ) == params->PageSize ) );
	MarkCreationStep( "locking" );
	SaveChangedEntries();
	CFolderBuild build( target );
	CopyFolderFiles( build.Path(), folderPath, true, true, true );
	Twk::FaultPoint( "DocumentCopy.Copied" );
	{
		// The pages are written between the copied parameters' removal and
		// their rewriting: a copy killed meanwhile is refused.
		const Twk::CPtr<CImageDocumentImpl> writer( new CImageDocumentImpl );
		writer->SetFolder( build.Path() );
		CDocumentFolderLock lock( writer->folderMutex );
		// The parameters are taken into memory before their file is removed, because
		// StoreParameters writes them from there once the pages are stored.
		TWK_ASSERT( writer->TakeUpParameters() );
		Twk::FileSystem::Remove( writer->EntryPath( ParametersEntryName ) );
		Twk::FaultPoint( "DocumentCopy.ParametersRemoved" );
		if( blackWhiteImage != nullptr ) {
			writer->StoreBlackWhitePage( blackWhiteImage, true );
		}
		if( colorImage != nullptr ) {
			writer->StoreColorImage( colorImage, true );
		}
		writer->StoreParameters( true );
		lock.Release();
	}
	MarkCreationStep( "copying" );
	// This has to follow the writer's block: RebuildPreview opens the folder anew and needs the
	// parameters file back in place.
	if( preview != nullptr ) {
		RebuildPreview( build.Path(), ImageSizeOf( *preview ) );
		MarkCreationStep( "preview" );
	}
	build.Complete();
	const Twk::CPtr<CImageDocumentImpl> copy = OpenCopy( target, generated );
	MarkCreationStep( "reopening" );
	locks.Release();
	document = copy;
}

} // namespace Image
