// The line-marking processor and its results: the info that holds the
// winning description, its (always empty) separator zones, and the scores
// by which descriptions are compared and rated.
#pragma once

#include "image/forms/FieldMarkingFinder.h"
#include "image/forms/FieldMarkingTools.h"
#include "image/forms/LineMarkingProcessor.h"

#include "image/regions/RegionArray.h"

#include "framework/Thread.h"

namespace Image {

class CVerticalSeparatorZone final : public IVerticalSeparatorZone {
public:
	int32_t GetValue( int index ) const override;

	int32_t Values[ValueCount] = {};
};

class CVerticalSeparatorZones : public IArray<IVerticalSeparatorZone> {
public:
	int GetSize() const override { return static_cast<int>( zones.size() ); }
	const IVerticalSeparatorZone& GetAt( int index ) const override;

	void Add( const CVerticalSeparatorZone& zone ) { zones.push_back( zone ); }
	// Moves the x-coordinates.
	void Offset( int dx );

private:
	Twk::CArray<CVerticalSeparatorZone> zones;
};

class CLineMarkingInfoImpl : public ILineMarkingInfo {
public:
	explicit CLineMarkingInfoImpl( CFieldMarkingDescription* description );

	int GetMarkingType() const override { return Description->Params.Type; }
	int GetCellCount() const override { return Description->Params.CellCount; }
	int GetDividerHeight() const override { return Description->Params.DividerHeight; }
	Twk::CRect GetBottomLineRect() const override { return Description->BottomLineRect; }
	Twk::CRect GetTopLineRect() const override { return Description->TopLineRect; }
	void GetLineRects( Twk::CArray<Twk::CRect>& rects ) const override;
	const IArray<IVerticalSeparatorZone>& GetVerticalSeparatorZones() const override { return Zones; }
	int GetCellPitch() const override { return Description->Params.CellPitch; }
	void Offset( int dx, int dy ) override;

	Twk::CPtr<CFieldMarkingDescription> Description;
	CVerticalSeparatorZones Zones;
};

// The score of a description on the data, in 64 bits: (quality - 50) x area
// for every line piece (horizontal pieces rated on the transposition), less
// 50 x the stored size of every cell.
int64_t ScoreMarking( CFieldMarkingImageData& data, const CFieldMarkingDescription& description );
// Negative when b is the better marking; the comb and series rules decide
// some pairs of types before the scores do.
int64_t CompareMarkings( CFieldMarkingImageData& data, const CFieldMarkingDescription& a, const CFieldMarkingDescription& b );

class CLineMarkingProcessorImpl : public ILineMarkingProcessor {
public:
	CLineMarkingProcessorImpl();

	void AddMarkingType( int type ) override;
	void RemoveMarkingType( int type ) override;
	bool HasMarkingType( int type ) const override;
	int GetCellCount() const override;
	void SetCellCount( int count ) override;
	int GetDividerHeight() const override;
	void SetDividerHeight( int height ) override;
	void SetImage( IImage* image ) override;
	void GetColumnShifts( Twk::CArray<int>& shifts ) const override;
	Twk::CPtr<ILineMarkingInfo> FindMarking() override;
	Twk::CPtr<IImage> EraseSeparators( ILineMarkingInfo* info ) override;
	void EvaluateMarking( ILineMarkingInfo* info, CLineMarkingStatistics& statistics ) override;

	CFieldMarkingParams Params;
	Rgn::CInlineArray<int32_t, 16> MarkingTypes;
	Twk::CPtr<CFieldMarkingImageData> ImageData;
	int32_t Resolution = -1;
	Twk::CArray<int> ColumnShifts;

private:
	// One caller at a time: the image, its data and the parameters are the
	// object's, and a search fills the data's caches.
	mutable Twk::CCriticalSection callSection;

	const CFieldMarkingDescription& DescriptionOf( ILineMarkingInfo* info ) const;
	Twk::CPtr<IImage> Erase( const CFieldMarkingDescription& description ) const;
};

} // namespace Image
