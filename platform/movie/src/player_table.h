// The dispatch table of the player's interface: the one place that names its
// members with their ids.
#pragma once

#include "movie/player.h"

#include "com/dispatch_impl.h"

// Name lookup, Invoke and the player's Load and Save all work from these entries, so a property
// with a setter added here is also loaded and saved. ReadyState has just a getter and stays out of
// both. Movie stands ahead of FrameNum and Playing, whose setters need a loaded movie; keep it
// there for Load, which goes through the entries in turn.
OCOM_DISPATCH_TABLE(IMoviePlayer)
OCOM_DISP_PROPGET(PlayerDispid::ReadyState, "ReadyState", get_ReadyState)
OCOM_DISP_PROPERTY(PlayerDispid::Movie, "Movie", get_Movie, put_Movie)
OCOM_DISP_PROPERTY(PlayerDispid::FrameNum, "FrameNum", get_FrameNum, put_FrameNum)
OCOM_DISP_PROPERTY(PlayerDispid::Playing, "Playing", get_Playing, put_Playing)
OCOM_DISP_PROPERTY(PlayerDispid::Quality, "Quality", get_Quality, put_Quality)
OCOM_DISP_PROPERTY(PlayerDispid::ScaleMode, "ScaleMode", get_ScaleMode, put_ScaleMode)
OCOM_DISP_PROPERTY(PlayerDispid::SAlign, "SAlign", get_SAlign, put_SAlign)
OCOM_DISP_PROPERTY(PlayerDispid::BackgroundColor, "BackgroundColor", get_BackgroundColor, put_BackgroundColor)
OCOM_DISP_PROPERTY(PlayerDispid::WMode, "WMode", get_WMode, put_WMode)
OCOM_DISP_METHOD(PlayerDispid::Play, "Play", Play)
OCOM_DISP_METHOD_RETVAL(PlayerDispid::IsPlaying, "IsPlaying", IsPlaying)
OCOM_DISP_METHOD(PlayerDispid::SetVariable, "SetVariable", SetVariable)
OCOM_DISP_METHOD_RETVAL(PlayerDispid::GetVariable, "GetVariable", GetVariable)
OCOM_DISP_PROPERTY(PlayerDispid::SeamlessTabbing, "SeamlessTabbing", get_SeamlessTabbing, put_SeamlessTabbing)
OCOM_END_DISPATCH_TABLE();
