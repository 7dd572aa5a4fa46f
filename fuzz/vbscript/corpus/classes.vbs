Class Box
  Private v
  Public Default Property Get Value
    Value = v
  End Property
  Public Property Let Value(x)
    v = x * 2
  End Property
  Sub Class_Initialize
    v = 1
  End Sub
End Class
Function Main()
  Dim b: Set b = New Box
  b.Value = 21
  Main = b & G.Text & G.Twice(5)
  With G
    .Text = "changed"
  End With
End Function
