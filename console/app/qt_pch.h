// The Qt headers of the console's Qt code, precompiled once.
#pragma once
#include <QApplication>
#include <QImage>
#include <QMainWindow>
#include <QPainter>
#include <QWidget>
