// The peer of rkw's start-up in bench/startup_bench.sh: a bare Qt window of
// the size given (bare_window WIDTH HEIGHT), shown as soon as the
// application object exists, and kept until the process is ended.
#include <QApplication>
#include <QWidget>

#include <cstdlib>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const int width = argc > 2 ? std::atoi(argv[1]) : 640;
  const int height = argc > 2 ? std::atoi(argv[2]) : 480;
  QWidget window;
  window.setWindowTitle("bare window");
  window.resize(width > 0 ? width : 640, height > 0 ? height : 480);
  window.show();
  return app.exec();
}
