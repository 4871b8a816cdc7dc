// Photo scenes with their truth, for the crop, receipt, passport and quality
// tests, benchmarks and fitting tools: a document (an A4 page of the rendered
// pages, a receipt, an ID card or a passport spread) lying on a procedural
// table (wood, cloth, stone, plain, light) and seen by a pinhole camera
// (focal length of the 36 x 24 mm frame, tilt, roll, distance), rendered
// supersampled, then degraded (uneven light, a shadow or a finger over an
// edge, defocus and motion blur, noise, JPEG). Flat scans lie on a dark or
// white cover without perspective; empty tables hold no document.
//
// A scene is made in two steps: DrawSetup turns a request and its seed into
// every choice (document, surface, camera, degradations), which the caller
// may change, and RenderScene renders a setup; MakeScene does both. A new
// document kind needs its size in DrawSetup and its texture in the renderer.
//
// Image coordinates: pixel (x, y) covers [x, x + 1) x [y, y + 1), y down.
#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <string>
#include <vector>

namespace PhotoScenes {

// Receipts: one to four receipts side by side, some touching.
enum class TDocument { Page, Receipt, IdCard, PassportSpread, None, Receipts };
enum class TCapture { Photo, Scan };
enum class TSurface { Wood, Cloth, Stone, Plain, Light, DarkCover, WhiteCover };
enum class TOcclusion { None, Shadow, Finger };

const char* DocumentName( TDocument document );
const char* SurfaceName( TSurface surface );

struct CSceneRequest {
	// None: an empty table (or cover).
	TDocument Document = TDocument::Page;
	// Photos lie on tables in perspective; scans lie flat on covers.
	TCapture Capture = TCapture::Photo;
	int Width = 1600;
	int Height = 1200;
	unsigned Seed = 1;
	// Of a receipts scene: 1 to 4, or 0 to draw it from the seed.
	int ReceiptCount = 0;

	// A short text that names the request, for test and benchmark names.
	std::string Name() const;
};

struct CCamera {
	// Of the 36 x 24 mm frame, its long side along the image's long side;
	// scans ignore it.
	double FocalMm = 35;
	// Between the optical axis and the table's normal; 0 for scans.
	double TiltDegrees = 0;
	// The direction on the image towards which the far side of the table lies.
	double TiltDirectionDegrees = 0;
	// The document's turn on the image, clockwise.
	double RollDegrees = 0;
	// The document's area as a share of the frame's. A document that would
	// not fit inside the frame is moved away until it does.
	double FrameShare = 0.5;
	// Where the document's centre lies in the frame's free room, -1 to 1 on
	// each axis (0 centred).
	double ShiftX = 0;
	double ShiftY = 0;
};

struct CDegradations {
	// Brightness falling by this share from one side of the frame to the
	// other, towards LightDegrees (clockwise from the x axis).
	double LightGradient = 0;
	double LightDegrees = 0;
	// Brightness falling by this share from the centre to the frame's corners.
	double Vignette = 0;
	// Over the document's side OcclusionSide (0 top, 1 right, 2 bottom, 3
	// left, the document's own), at OcclusionPosition (0 to 1) along it.
	TOcclusion Occlusion = TOcclusion::None;
	int OcclusionSide = 0;
	double OcclusionPosition = 0.5;
	// A shadow's darkening, 0 to 1.
	double ShadowDepth = 0.5;
	// Gaussian defocus in pixels, and motion along a line of that length.
	double DefocusSigma = 0;
	double MotionLength = 0;
	double MotionDegrees = 0;
	// Gaussian noise of each channel, in levels.
	double NoiseSigma = 0;
	// 0: no JPEG round trip.
	int JpegQuality = 0;
};

// One receipt of a receipts scene on the plane of the group, in
// millimetres: its size, its centre and its turn about it (clockwise), the
// seed of its text.
struct CReceiptPlacement {
	double WidthMm = 80;
	double HeightMm = 200;
	double CentreXMm = 0;
	double CentreYMm = 0;
	double TurnDegrees = 0;
	unsigned Seed = 1;
};

struct CSceneSetup {
	CSceneRequest Request;
	TSurface Surface = TSurface::Plain;
	// The document's width and height in millimetres (0 for no document);
	// of a receipts scene the box around its receipts.
	double DocumentWidthMm = 0;
	double DocumentHeightMm = 0;
	// Of a receipts scene, inside that box.
	std::vector<CReceiptPlacement> Receipts;
	CCamera Camera;
	CDegradations Degradations;
	// Samples per pixel along each axis.
	int Supersampling = 2;
};

// A receipt as seen: its own top-left, top-right, bottom-right and
// bottom-left corners, and the corners of the ink box of each text line (the
// shop's name, the address, the items, the total, the date; not the rules
// or the logo) in the same order, top to bottom.
struct CReceiptTruth {
	std::array<cv::Point2d, 4> Corners;
	std::vector<std::array<cv::Point2d, 4>> Lines;
};

struct CPhotoScene {
	CSceneSetup Setup;
	int Width = 0;
	int Height = 0;
	// CV_8UC3 in the order blue, green, red (the library's and OpenCV's).
	cv::Mat Rgb;
	// CV_8UC1, the library's gray byte: darkness 255 - Y, with
	// Y = (9798 R + 19235 G + 3735 B + 16384) >> 15.
	cv::Mat Gray;
	bool HasDocument = false;
	// The document's corners clockwise on the image from the one nearest the
	// image's top-left corner (smallest x + y): top-left, top-right,
	// bottom-right, bottom-left as a crop answers them.
	std::array<cv::Point2d, 4> Corners;
	// The document's own top-left, top-right, bottom-right and bottom-left
	// corners as seen (a turned document's top-left may lie anywhere).
	std::array<cv::Point2d, 4> DocumentCorners;
	// Of a receipts scene, left to right on the group (the box above is then
	// the group's).
	std::vector<CReceiptTruth> Receipts;
};

// Every choice of the scene, drawn from the request's seed: for photos a
// table (a light one now and then, under a white document), focal length
// 26 to 50 mm, tilt up to 30 degrees, any roll, 20 to 80 % of the frame, and
// degradations (JPEG 60 to 90 mostly); for scans a dark or white cover, a
// turn of up to 3 degrees, 60 to 92 % of the frame and mild degradations.
// Receipts are 80 mm wide and 150 to 300 mm long, ID cards 85.6 x 54 mm,
// passport spreads 125 x 176 mm. Receipts scenes hold 58 or 80 mm strips
// 120 to 400 mm long (shortened where the photo asks), each with a logo,
// monospaced lines and a total, turned up to 4 degrees, side by side with
// gaps or touching (a neighbour at the same turn, shifted along it), on a
// darker table, the camera tilted up to 20 degrees and turned up to 10; each
// receipt is at least an eighth of the photo's width across. std::invalid_argument for a size below 64
// pixels.
CSceneSetup DrawSetup( const CSceneRequest& request );

// Renders a setup; std::invalid_argument for a setup out of range (a size
// below 64, a tilt above 60 degrees, a share outside (0, 1], a sampling
// outside 1 to 4, a JPEG quality outside 0 to 100).
CPhotoScene RenderScene( const CSceneSetup& setup );

inline CPhotoScene MakeScene( const CSceneRequest& request )
{
	return RenderScene( DrawSetup( request ) );
}

// The scene of a request, made once per process.
const CPhotoScene& CachedScene( const CSceneRequest& request );

// The setup without any degradation: uniform light, no occlusion, blur,
// noise or JPEG.
CSceneSetup WithoutDegradations( CSceneSetup setup );

// The fast crop's scenes (its fitting, tests and benchmarks) hold the
// document at most this many degrees off a quarter turn, as a preview does.
constexpr double FastCropMaxRollOffQuarter = 30;

// The setup with the camera's roll brought within FastCropMaxRollOffQuarter
// degrees of the nearest quarter turn.
CSceneSetup WithFastCropRoll( CSceneSetup setup );

} // namespace PhotoScenes
