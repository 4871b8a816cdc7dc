// The format list, the extensions manager and the choice of a format.
#include "image/module/FileFormats.h"
#include "image/module/Module.h"

#include "framework/File.h"
#include "framework/FileSystem.h"

namespace Image {

IImageFileFormat* CFileFormats::GetFormat( int index ) const
{
	TWK_ASSERT( index >= 0 && index < GetFormatCount() );
	return formats[static_cast<size_t>( index )].Ptr();
}

IImageFileFormat* CFileFormats::GetFormatById( TImageFileFormat id ) const
{
	for( const Twk::CPtr<IImageFileFormat>& format : formats ) {
		if( static_cast<uint32_t>( format->GetFormatId() ) == static_cast<uint32_t>( id ) ) {
			return format.Ptr();
		}
	}
	return nullptr;
}

void CFileFormats::AddFormat( IImageFileFormat* format )
{
	TWK_ASSERT( format != nullptr );
	// Ids stay unique, so the first match in GetFormatById is the sole one. Callers that may meet
	// a repeated id have to look it up first, as FillFileFormats does.
	TWK_ASSERT( GetFormatById( format->GetFormatId() ) == nullptr );
	const int32_t priority = format->GetPriority();
	// Behind every format of the same or a higher priority.
	size_t index = 0;
	// For listed priorities 5, 3, 3 a new 4 stops at index 1, while a new 3 passes all of them and
	// goes to the end.
	while( index < formats.size() && formats[index]->GetPriority() >= priority ) {
		index++;
	}
	formats.insert( formats.begin() + static_cast<ptrdiff_t>( index ), Twk::CPtr<IImageFileFormat>( format ) );
}

// The order has meaning: of two available classes with the same id the earlier one is listed, and
// equal priorities keep this order. Adding a name also means raising the count here and in the
// header's declaration.
const std::array<const char16_t*, 18> FormatClassNames = {
	u"Image.Format.BmpImageFileFormat",
	u"Image.Format.DjVuImageFileFormat",
	u"Image.Format.GifImageFileFormat",
	u"Image.Format.JBIGImageFileFormat",
	u"Image.Format.JpegImageFileFormat",
	u"Image.Format.Jpeg2kImageFileFormat",
	u"Image.Format.DcxImageFileFormat",
	u"Image.Format.PcxImageFileFormat",
	u"Image.Format.PdfImageFileFormat",
	u"Image.Format.PngImageFileFormat",
	u"Image.Format.TiffImageFileFormat",
	u"Image.Format.WdpImageFileFormat",
	u"Image.Format.WicImageFileFormat",
	u"Image.Format.XpsFileFormatClass",
	u"Image.Format.Nv21FileFormat",
	u"Image.Format.HeifImageFileFormat",
	u"Image.Format.WebPImageFileFormat",
	u"Image.Format.SvgImageFileFormat",
};

CExtensionsManager::CExtensionsManager() : fileFormats( new CFileFormats )
{
}

void CExtensionsManager::FillFileFormats()
{
	for( const char16_t* name : FormatClassNames ) {
		// A format whose class is not registered is simply absent from the list; the test comes
		// before CreateObject so that such a name is never created.
		if( !Twk::IsRegisteredClassName( name ) ) {
			continue;
		}
		const Twk::CPtr<IImageFileFormat> format = CreateObject<IImageFileFormat>( name );
		// An unavailable class does not take its id, so a later class with that id can still be
		// listed. The id test keeps a duplicate from reaching the assertion in AddFormat.
		if( !format->IsAvailable() || fileFormats->GetFormatById( format->GetFormatId() ) != nullptr ) {
			continue;
		}
		fileFormats->AddFormat( format.Ptr() );
	}
}

namespace {

Twk::CPtr<CExtensionsManager> extensionsManager;

} // namespace

// Returns a counted pointer: a caller that holds it keeps the manager and its list alive even
// after ReleaseExtensionsManager.
Twk::CPtr<CExtensionsManager> GetExtensionsManager()
{
	return extensionsManager;
}

void CreateExtensionsManager()
{
	// A manager that fails to fill is dropped whole.
	Twk::CMemoryManagerSwitcher defaultManager;
	Twk::CPtr<CExtensionsManager> manager( new CExtensionsManager );
	manager->FillFileFormats();
	// Published last, so an exception while filling leaves the module's pointer unchanged.
	extensionsManager = manager;
}

void ReleaseExtensionsManager()
{
	extensionsManager.Release();
}

CBaseFileOpener::CBaseFileOpener( const Twk::CUnicodeString& fileName ) : fileName( fileName )
{
	TWK_ASSERT( !fileName.IsEmpty() );
}

// Each call makes a separate file object with its own position, so reading by one format's
// signature test does not disturb the next.
std::unique_ptr<Twk::CBaseFile> CBaseFileOpener::OpenBaseFile()
{
	return std::make_unique<Twk::CFile>( fileName, Twk::CFile::modeRead );
}

namespace {

// "..tif" gives "tif"; a string of dots alone gives an empty one, which ExtensionsMatch then
// refuses.
Twk::CUnicodeString WithoutLeadingDots( const Twk::CUnicodeString& extension )
{
	int first = 0;
	while( first < extension.Length() && extension[first] == u'.' ) {
		first++;
	}
	return extension.Mid( first );
}

} // namespace

bool ExtensionsMatch( const Twk::CUnicodeString& fileExtension, const Twk::CUnicodeString& formatExtension )
{
	const Twk::CUnicodeString a = WithoutLeadingDots( fileExtension );
	const Twk::CUnicodeString b = WithoutLeadingDots( formatExtension );
	// Without the two emptiness tests a file with no extension would match a format that reports
	// an empty one.
	return !a.IsEmpty() && !b.IsEmpty() && a.EqualsNoCase( b );
}

COpenImageFileProcessor::COpenImageFileProcessor( IFileFormats* formats ) : fileFormats( formats )
{
	TWK_ASSERT( formats != nullptr );
}

bool COpenImageFileProcessor::IsExcludedFromContentChoice( TImageFileFormat id )
{
	// A bit set indexed by format id. For id 8 (IFF_Pdf) the shifted mask has its lowest bit set,
	// so the id is excluded; for id 10 (IFF_Tiff) that bit is 0.
	constexpr uint32_t excluded = 1u << 3 | 1u << 8 | 1u << 12 | 1u << 13 | 1u << 14 | 1u << 15 | 1u << 18;
	const uint32_t unsignedId = static_cast<uint32_t>( id );
	// The range test must come first, as shifting a 32-bit value by 32 or more is undefined. A
	// negative id becomes a large unsigned number and fails the test too, so it is not excluded.
	return unsignedId < 32 && ( excluded >> unsignedId & 1 ) != 0;
}

bool COpenImageFileProcessor::HasMatchingExtension( IImageFileFormat* format, const Twk::CUnicodeString& fileExtension ) const
{
	Twk::CArray<Twk::CUnicodeString> extensions;
	format->GetExtensions( extensions );
	for( const Twk::CUnicodeString& extension : extensions ) {
		if( ExtensionsMatch( fileExtension, extension ) ) {
			return true;
		}
	}
	return false;
}

// Both passes follow the list's priority order, but a format with a matching extension that
// accepts the name wins over one of higher priority without it. The second pass ignores
// extensions, so it may ask again a format that has already declined.
IImageFileFormat* COpenImageFileProcessor::FindFormatForFileName( const Twk::CUnicodeString& fileName ) const
{
	const Twk::CUnicodeString extension = Twk::FileSystem::GetExt( fileName );
	const int count = fileFormats->GetFormatCount();
	for( int i = 0; i < count; i++ ) {
		IImageFileFormat* format = fileFormats->GetFormat( i );
		if( format->SupportsMode( IFM_Read ) && HasMatchingExtension( format, extension ) && format->CanOpenFileName( fileName ) ) {
			return format;
		}
	}
	for( int i = 0; i < count; i++ ) {
		IImageFileFormat* format = fileFormats->GetFormat( i );
		if( format->SupportsMode( IFM_Read ) && format->CanOpenFileName( fileName ) ) {
			return format;
		}
	}
	return nullptr;
}

// The extension decides just who is asked first; the signature decides the answer. For a PNG file
// named "x.jpg" the JPEG format is tried first, and once its signature test declines, the second
// pass can reach PNG.
IImageFileFormat* COpenImageFileProcessor::FindFormatForFile( IBaseFileOpener* opener ) const
{
	TWK_ASSERT( opener != nullptr );
	const Twk::CUnicodeString extension = Twk::FileSystem::GetExt( opener->GetFileName() );
	const int count = fileFormats->GetFormatCount();
	for( int i = 0; i < count; i++ ) {
		IImageFileFormat* format = fileFormats->GetFormat( i );
		// The id test stands first, so an excluded format is not asked to read the file at all.
		if( !IsExcludedFromContentChoice( format->GetFormatId() ) && HasMatchingExtension( format, extension )
			&& format->TestSignature( opener ) )
		{
			return format;
		}
	}
	for( int i = 0; i < count; i++ ) {
		IImageFileFormat* format = fileFormats->GetFormat( i );
		if( !IsExcludedFromContentChoice( format->GetFormatId() ) && format->TestSignature( opener ) ) {
			return format;
		}
	}
	return nullptr;
}

} // namespace Image
